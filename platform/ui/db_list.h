#pragma once
// A data-bound list over the rows of a data control: each row shows its ListField and carries
// the value of its BoundColumn. The entries come in the order of the source. ReFill reads the
// data control's source again.

#include "platform/core/result.h"
#include "platform/ui/data_control.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui {

class DBList final : public Control, public DataBinding {
public:
    explicit DBList(Form& form);
    ~DBList() override;

    void setRowSource(DataControl& data);
    std::string ListField() const;
    void setListField(std::string_view field);
    std::string BoundColumn() const;
    void setBoundColumn(std::string_view field);

    // The bound value of the selected entry as text; "" when none is selected.
    std::string BoundText() const;
    // The shown text of the selected entry; "" when none is selected.
    std::string Text() const;
    int ListCount() const;
    std::string List(int index) const;
    int ListIndex() const;
    // Selects an entry (-1: none) and raises onClick.
    void setListIndex(int index);
    // Reads the rows again (the data control's Refresh) and fills the list from them.
    platform::Status ReFill();

    std::function<void()> onClick;
    std::function<void()> onDblClick;

private:
    void dataRefreshed() override;
    void dataClosing() override {}
    void fill();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
