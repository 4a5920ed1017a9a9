#pragma once
// The caption of the texts of failures, as the window's modal box and the
// batch command's standard error show them ("Error: ..."). The core returns
// failures as values (Errors.h, sheet/SheetErrors.h); only the front-ends
// show their texts.

namespace quiltrex {

inline constexpr const char* kErrorCaption = "Error";

}  // namespace quiltrex
