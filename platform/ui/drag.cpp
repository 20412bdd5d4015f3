/*
 * Offers files to a drop target as URLs and as plain text and reports what the drop did with them.
 * dragFiles builds the data once, then hands it to an installed responder, gives up when the
 * platform is offscreen, or runs Qt's drag loop. The installed responder is a process-wide
 * pointer, so it must outlive its installation.
 */
#include "platform/ui/drag.h"

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {

DragResponder* g_responder = nullptr;

// Effects are bits and may be combined: 3 gives copy and move, 0 gives no action.
Qt::DropActions toQtActions(int effects) {
    Qt::DropActions actions;
    if (effects & DROPEFFECT_COPY) {
        actions |= Qt::CopyAction;
    }
    if (effects & DROPEFFECT_MOVE) {
        actions |= Qt::MoveAction;
    }
    if (effects & DROPEFFECT_LINK) {
        actions |= Qt::LinkAction;
    }
    return actions;
}

DropEffect fromQtAction(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return DropEffect::Copy;
    case Qt::MoveAction:
    case Qt::TargetMoveAction:
        return DropEffect::Move;
    case Qt::LinkAction:
        return DropEffect::Link;
    default:
        return DropEffect::None;
    }
}

// The caller owns the result until it passes it to a QDrag.
QMimeData* filesMimeData(const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QStringList lines;
    for (const std::string& path : paths) {
        urls << QUrl::fromLocalFile(toQ(path));
        lines << toQ(path);
    }
    data->setUrls(urls);
    data->setText(lines.join(QLatin1Char('\n')));
    return data;
}

} // namespace

void setDragResponder(DragResponder* responder) { g_responder = responder; }

DropEffect dragFiles(Control& source, const std::vector<std::string>& paths, int allowedEffects) {
    requireUiThread("dragFiles");
    if (paths.empty()) {
        return DropEffect::None;
    }
    QMimeData* data = filesMimeData(paths);
    // Asked before the platform check, so a responder also works offscreen. The offer copies the
    // bytes of each format, so the data can be deleted before the call.
    if (g_responder != nullptr) {
        DragOffer offer;
        offer.allowedEffects = allowedEffects;
        for (const QString& format : data->formats()) {
            const QByteArray bytes = data->data(format);
            offer.formats[fromQ(format)] = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        delete data;
        return g_responder->drag(offer);
    }
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        std::fprintf(stderr, "drag of %zu file(s) dropped nowhere: no display\n", paths.size());
        delete data;
        return DropEffect::None;
    }
    QWidget* widget = controlWidget(source);
    auto* drag = new QDrag(widget);
    // The drag takes ownership of the data from here, unlike the two branches above, which delete
    // it themselves.
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(toQtActions(allowedEffects), Qt::CopyAction);
    return fromQtAction(done);
}

std::vector<std::string> filesOfUriList(const std::string& uriList) {
    std::vector<std::string> files;
    // Lines end in CR LF; splitting at LF leaves a CR that trimming removes. Blank lines and #
    // comments are skipped, and URLs that are not local files are dropped.
    for (const QByteArray& line : QByteArray::fromStdString(uriList).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) {
            continue;
        }
        const QUrl url = QUrl::fromEncoded(trimmed);
        if (url.isLocalFile()) {
            files.push_back(fromQ(url.toLocalFile()));
        }
    }
    return files;
}

// The answer is read after the callback, which may therefore still change it. The offer is
// recorded first, so the callback can already find it in offers.
DropEffect ScriptedDragResponder::drag(const DragOffer& offer) {
    offers.push_back(offer);
    if (during) {
        during(offer);
    }
    return answer;
}

} // namespace platform::ui
