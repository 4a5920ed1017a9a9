#include "app/UnitMainForm.h"

namespace quiltrex::window {

// clang-format off
const std::array<ControlDescription, 18> kFormMainControls = {{
    // name                    class                        parent              left  top  width height caption                       font  state      tab  stop
    {"NameList",              ControlClass::ListBox,     "FormMain",          8,    8, 401, 545, nullptr,                      17, kPlain,      0, true},
    {"ButtonNew",             ControlClass::Button,      "FormMain",        552,    8,  57,  25, "New",                         0, kPlain,      1, false},
    {"ButtonAdd",             ControlClass::Button,      "FormMain",        424,    8,  57,  25, "Add",                         0, kPlain,      2, false},
    {"ButtonDel",             ControlClass::Button,      "FormMain",        488,    8,  57,  25, "Del",                         0, kPlain,      3, false},
    {"ButtonUp",              ControlClass::Button,      "FormMain",        425,   39,  57,  25, "Up",                          0, kPlain,      4, false},
    {"ButtonDown",            ControlClass::Button,      "FormMain",        488,   40,  57,  25, "Down",                        0, kPlain,      5, false},
    {"ButtonGlue",            ControlClass::Button,      "FormMain",        552,   40,  57,  25, "Glue!",                       0, kDisabled,   6, false},
    {"ScrollBoxPreview",      ControlClass::ScrollBox,   "FormMain",        416,  128, 185, 177, nullptr,                       0, kPlain,      7, false},
    {"ImagePreview",          ControlClass::Image,       "ScrollBoxPreview",  0,    0, 181, 173, nullptr,                       0, kPlain,     -1, false},
    {"ImgInfo",               ControlClass::Label,       "FormMain",        416,  104, 119,  20, "No image loaded",            17, kPlain,     -1, false},
    {"PathList",              ControlClass::ListBox,     "FormMain",         25,   39, 401, 545, nullptr,                      17, kHidden,     8, true},
    {"CheckBoxForcePow2",     ControlClass::CheckBox,    "FormMain",        423,  328, 177,  17, "Force out size by pow of 2",  0, kPlain,      9, true},
    {"PanelLayout",           ControlClass::Panel,       "FormMain",        422,  351, 185,  67, nullptr,                       0, kPlain,     10, false},
    {"PanelArrangement",      ControlClass::Panel,       "FormMain",        422,  424, 185,  57, nullptr,                       0, kPlain,     11, false},
    {"RadioButtonRectangle",  ControlClass::RadioButton, "PanelLayout",      10,   39, 165,  17, "Rectangle layout",            0, kChecked,    0, true},
    {"RadioButtonSquare",     ControlClass::RadioButton, "PanelLayout",      10,   16, 165,  17, "Square layout",               0, kPlain,      1, true},
    {"RadioButtonVertical",   ControlClass::RadioButton, "PanelArrangement", 10,    1, 113,  17, "Vertical",                    0, kChecked,    0, true},
    {"RadioButtonHorizontal", ControlClass::RadioButton, "PanelArrangement", 10,   24, 113,  17, "Horizontal",                  0, kPlain,      1, true},
}};
// clang-format on

}  // namespace quiltrex::window
