#pragma once
// The information record of a test decoder module that reads one format.

#include "news-scanner/plugins/qvx_abi.h"

#include <cstdint>
#include <cstring>

// The module's record, made at the first call; extensions is a list ending in an empty one.
inline const QvxPlugInInfo* SingleFormatInfo(std::uint32_t formatId, const char* shortName, const char* extensions,
                                             const char* name) {
    static QvxPlugInFormat format = [&] {
        QvxPlugInFormat f {};
        f.formatId = formatId;
        std::strncpy(f.shortName, shortName, sizeof f.shortName);
        f.extensions = extensions;
        return f;
    }();
    static QvxPlugInInfo record = [&] {
        QvxPlugInInfo r {};
        std::strncpy(r.name, name, sizeof r.name - 1);
        r.recordCount = 1;
        r.records = &format;
        return r;
    }();
    return &record;
}
