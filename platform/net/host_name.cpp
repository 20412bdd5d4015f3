#include "platform/net/host_name.h"

#include <QHostInfo>

namespace platform::net {

std::string localHostName() {
    std::string name = QHostInfo::localHostName().toStdString();
    const std::string domain = QHostInfo::localDomainName().toStdString();
    if (!name.empty() && !domain.empty() && name.find('.') == std::string::npos) {
        name += "." + domain;
    }
    return name;
}

} // namespace platform::net
