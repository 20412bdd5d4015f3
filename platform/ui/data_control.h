#pragma once
// The data control: a source of rows for data-bound grids and lists. It names a database file
// and connect string (DatabaseName, Connect) and a record source: a table name, or a SELECT in
// Jet syntax whose '?' take the given parameter values (bound, never pasted). Refresh opens the
// source on the program's own open database, which a provider hands over: the control never opens
// a connection of its own (compaction and restore need the file to themselves), and it asks the
// provider again at every Refresh, since compaction reopens the database in place. A one-table
// source gives updatable rows (a dynaset); a grouped, joined or aggregate query read-only ones
// (a snapshot). After its form's Form_Load, a control with a database and a source opens itself.
// It shows a navigation bar (first, previous, next, last, its caption) unless made invisible.

#include "platform/core/result.h"
#include "platform/data/database.h"
#include "platform/ui/form.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// Gives the program's open database for a file name and connect string, or nullptr when the
// program has none open under that name.
using DatabaseProvider =
    std::function<platform::data::Database*(const std::string& path, const std::string& connect)>;
// Installs the provider every data control asks (one per program).
void setDatabaseProvider(DatabaseProvider provider);

class DataBinding;

class DataControl final : public Control {
public:
    explicit DataControl(Form& form);
    ~DataControl() override;

    std::string DatabaseName() const;
    void setDatabaseName(std::string_view path);
    std::string Connect() const;
    void setConnect(std::string_view connect);
    std::string RecordSource() const;
    void setRecordSource(std::string_view source, std::vector<platform::data::Variant> parameters = {});
    std::string Caption() const;
    void setCaption(std::string_view caption);

    // Opens the record source again; bound grids and lists show the new rows. On failure the
    // rows are closed and the bound controls show none.
    platform::Status Refresh();
    // The open rows; closed before the first Refresh and after a failed one.
    platform::data::Recordset& Recordset();
    // True when the rows come from one table and can be added, changed and deleted.
    bool Updatable() const;

    // The current row moved through the navigation bar.
    std::function<void()> onReposition;
    // Opening at load failed; without a handler the failure is shown in a message box.
    std::function<void(const platform::Error&)> onError;

private:
    friend class DataBinding;
    void attach(DataBinding* binding);
    void detach(DataBinding* binding);
    void navigate(int which);
    void formLoadFinished() override;
    void formUnloaded() override;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a bound control hears from its data control. Layer-internal base of DBGrid and DBList.
class DataBinding {
public:
    DataBinding() = default;
    virtual ~DataBinding();
    DataBinding(const DataBinding&) = delete;
    DataBinding& operator=(const DataBinding&) = delete;

    DataControl* dataSource() const { return m_data; }

protected:
    void bindTo(DataControl* data);
    // The data control opened new rows (or closed them after a failed Refresh).
    virtual void dataRefreshed() = 0;
    // The rows are about to go (Refresh, unload): write what is pending.
    virtual void dataClosing() = 0;
    virtual void dataRepositioned() {}

private:
    friend class DataControl;
    DataControl* m_data = nullptr;
};

} // namespace platform::ui
