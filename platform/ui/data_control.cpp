/*
 * Keeps one recordset open for a group of bound controls and steps its current row from a bar of
 * four buttons. Setters only store the database name, connect string, source and parameters;
 * Refresh turns them into open rows, through a database borrowed from the process-wide provider.
 * Bindings register themselves through bindTo and share the control's current row. They are told
 * before rows close, after they are replaced and after each button press, so pending edits are
 * written while their row still exists.
 */
#include "platform/ui/data_control.h"

#include "platform/ui/internal.h"
#include "platform/ui/message_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <mutex>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;
using platform::data::Recordset;
using platform::data::RecordsetType;
using platform::data::Variant;

namespace {

// Guards g_provider, which is replaced in setDatabaseProvider and copied in Refresh.
std::mutex g_providerMutex;
DatabaseProvider g_provider;

// Unscoped so that the values convert to the plain int that navigate takes.
enum Navigation { First, Previous, Next, Last };

// First, previous, next and last buttons around the caption.
class NavigationBar final : public QWidget {
public:
    NavigationBar() {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto button = [&](const char* text) {
            auto* b = new QToolButton(this);
            b->setText(QString::fromUtf8(text));
            b->setAutoRaise(false);
            return b;
        };
        first = button("|◀");
        previous = button("◀");
        caption = new QLabel(this);
        // Without this, a QLabel guesses the format and would render a caption containing tags as
        // rich text.
        caption->setTextFormat(Qt::PlainText);
        caption->setFrameShape(QFrame::Panel);
        caption->setFrameShadow(QFrame::Sunken);
        caption->setAutoFillBackground(true);
        next = button("▶");
        last = button("▶|");
        layout->addWidget(first);
        layout->addWidget(previous);
        layout->addWidget(caption, 1);
        layout->addWidget(next);
        layout->addWidget(last);
    }
    QToolButton* first;
    QToolButton* previous;
    QToolButton* next;
    QToolButton* last;
    QLabel* caption;
};

} // namespace

void setDatabaseProvider(DatabaseProvider provider) {
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

struct DataControl::Impl {
    std::string databaseName;
    std::string connect;
    std::string source;
    std::vector<Variant> parameters;
    // The full name is needed: inside DataControl, plain Recordset finds the member function.
    platform::data::Recordset rows;
    // Not owned; each binding removes itself through detach.
    std::vector<DataBinding*> bindings;
};

// The bar is also the context object of the connections, so they end with it.
DataControl::DataControl(Form& form) : Control(form, new NavigationBar), m_impl(std::make_unique<Impl>()) {
    auto* bar = static_cast<NavigationBar*>(widget());
    QObject::connect(bar->first, &QToolButton::clicked, bar, [this] { navigate(First); });
    QObject::connect(bar->previous, &QToolButton::clicked, bar, [this] { navigate(Previous); });
    QObject::connect(bar->next, &QToolButton::clicked, bar, [this] { navigate(Next); });
    QObject::connect(bar->last, &QToolButton::clicked, bar, [this] { navigate(Last); });
}

// Clears the back pointers, so a binding that outlives the control does not call detach on a
// destroyed object.
DataControl::~DataControl() {
    for (DataBinding* binding : m_impl->bindings) {
        binding->m_data = nullptr;
    }
}

std::string DataControl::DatabaseName() const { return m_impl->databaseName; }
void DataControl::setDatabaseName(std::string_view path) { m_impl->databaseName = path; }
std::string DataControl::Connect() const { return m_impl->connect; }
void DataControl::setConnect(std::string_view connect) { m_impl->connect = connect; }
std::string DataControl::RecordSource() const { return m_impl->source; }
// Rows already open stay as they are until the next Refresh.
void DataControl::setRecordSource(std::string_view source, std::vector<Variant> parameters) {
    m_impl->source = source;
    m_impl->parameters = std::move(parameters);
}
std::string DataControl::Caption() const { return fromQ(static_cast<NavigationBar*>(widget())->caption->text()); }
void DataControl::setCaption(std::string_view caption) {
    static_cast<NavigationBar*>(widget())->caption->setText(toQ(caption));
}

// The order matters: bindings write, the old rows close, the new ones open, and the bindings
// reload.
platform::Status DataControl::Refresh() {
    // Bound controls write their pending row before the rows it belongs to go.
    const std::vector<DataBinding*> bindings = m_impl->bindings;
    // Walks a copy, so attaching or detaching during a call does not disturb the loop.
    for (DataBinding* binding : bindings) {
        binding->dataClosing();
    }
    m_impl->rows.close();
    // The lambda lets each failure return early and still reach the loop below, where bindings
    // learn that the rows are closed.
    platform::Status result = [&]() -> platform::Status {
        if (m_impl->source.empty()) {
            return platform::makeError(platform::data::jet::INVALID_ARGUMENT, "The data control has no record source.");
        }
        // Copied under the lock but called outside it, so a provider that itself calls
        // setDatabaseProvider does not deadlock.
        DatabaseProvider provider;
        {
            std::lock_guard lock(g_providerMutex);
            provider = g_provider;
        }
        platform::data::Database* db = provider ? provider(m_impl->databaseName, m_impl->connect) : nullptr;
        if (!db || !db->isOpen()) {
            return platform::makeError(platform::data::jet::FILE_NOT_FOUND,
                                       "The database '" + m_impl->databaseName + "' is not open in this program.");
        }
        auto opened = db->openRecordset(m_impl->source, RecordsetType::Dynaset, m_impl->parameters);
        if (!opened) {
            return opened.error();
        }
        m_impl->rows = std::move(*opened);
        return {};
    }();
    for (DataBinding* binding : m_impl->bindings) {
        binding->dataRefreshed();
    }
    return result;
}

// Refresh assigns into this same object, so a kept reference stays valid while its rows change.
Recordset& DataControl::Recordset() { return m_impl->rows; }

// Refresh asks for a dynaset, but the opened rows may still be a snapshot, so the actual type
// decides.
bool DataControl::Updatable() const {
    return m_impl->rows.isOpen() && m_impl->rows.type() != RecordsetType::Snapshot;
}

// A binding already listed is not added twice, so it gets each notice once.
void DataControl::attach(DataBinding* binding) {
    if (std::find(m_impl->bindings.begin(), m_impl->bindings.end(), binding) == m_impl->bindings.end()) {
        m_impl->bindings.push_back(binding);
    }
}

void DataControl::detach(DataBinding* binding) {
    auto& all = m_impl->bindings;
    all.erase(std::remove(all.begin(), all.end(), binding), all.end());
}

void DataControl::navigate(int which) {
    platform::data::Recordset& rows = m_impl->rows;
    if (!rows.isOpen()) {
        return;
    }
    // Moving past either end stays on the first or last row.
    switch (which) {
    case First:
        (void)rows.moveFirst();
        break;
    case Previous:
        // Previous on the first row lands before it (bof), and moveFirst brings it back. Likewise,
        // Next on row 3 of 3 reaches eof and returns to row 3.
        if (rows.movePrevious() && rows.bof()) {
            (void)rows.moveFirst();
        }
        break;
    case Next:
        if (rows.moveNext() && rows.eof()) {
            (void)rows.moveLast();
        }
        break;
    default:
        (void)rows.moveLast();
        break;
    }
    // Runs even if the move failed or changed nothing. Bindings come first, so onReposition sees
    // them already told of the current row.
    for (DataBinding* binding : m_impl->bindings) {
        binding->dataRepositioned();
    }
    if (onReposition) {
        onReposition();
    }
}

void DataControl::formLoadFinished() {
    // Rows that are already open, for instance from an earlier Refresh, are not read a second
    // time.
    if (m_impl->databaseName.empty() || m_impl->source.empty() || m_impl->rows.isOpen()) {
        return;
    }
    if (auto opened = Refresh(); !opened) {
        if (onError) {
            onError(opened.error());
        } else {
            MsgBox(opened.error().message, vbCritical);
        }
    }
}

// Bindings write before the close, then reload against closed rows. The name and source are kept,
// so a later load can open them again.
void DataControl::formUnloaded() {
    const std::vector<DataBinding*> bindings = m_impl->bindings;
    for (DataBinding* binding : bindings) {
        binding->dataClosing();
    }
    m_impl->rows.close();
    for (DataBinding* binding : m_impl->bindings) {
        binding->dataRefreshed();
    }
}

DataBinding::~DataBinding() {
    if (m_data) {
        m_data->detach(this);
    }
}

// Binding to the same control again does nothing, not even a reload. Null unbinds, and
// dataRefreshed still runs so the derived class can react to having no source.
void DataBinding::bindTo(DataControl* data) {
    if (m_data == data) {
        return;
    }
    if (m_data) {
        m_data->detach(this);
    }
    m_data = data;
    if (m_data) {
        m_data->attach(this);
    }
    dataRefreshed();
}

} // namespace platform::ui
