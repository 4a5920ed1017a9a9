#pragma once
// The form description of the main window: every control with its class,
// parent, place, caption, font, initial state and tab order, in form order.
// TFormMain builds its controls from it, and the window tests hold the live
// widgets to it.

#include <array>

namespace quiltrex::window {

enum class ControlClass { ListBox, Button, Label, ScrollBox, Image, CheckBox, Panel, RadioButton };

// The initial state of a control, as bits.
enum ControlState : unsigned { kPlain = 0, kChecked = 1, kDisabled = 2, kHidden = 4 };

struct ControlDescription {
    const char* name;
    ControlClass kind;
    const char* parent;  // "FormMain", a panel or the scroll box
    // Position and size in pixels in the parent's client area. A label takes
    // the size of its caption.
    int left, top, width, height;
    const char* caption;  // null: none
    int fontHeight;       // character height in pixels; 0: the form's
    unsigned state;       // ControlState bits
    // Place in the tab order among the windowed controls of the parent (-1:
    // not a windowed control), and whether the Tab key stops there. Qt's tab
    // order is the order in which the controls are put on the window, so the
    // rows of each parent stand in tab order.
    int tabOrder;
    bool tabStop;
};

// The controls of TFormMain, in form order (the dialogs, which have no
// place on the window, stand between ButtonGlue and ScrollBoxPreview).
extern const std::array<ControlDescription, 18> kFormMainControls;

}  // namespace quiltrex::window
