#pragma once

namespace vort {

// The name the desktop knows the program by (task bar, the platform's own
// message boxes). The window's caption is another text.
inline constexpr char ApplicationTitle[] = "V.O.R.T recovery 2.0";

// Names, version, style and fonts of the application object; called once,
// after it is made and before any window is.
void prepareApplication();

}  // namespace vort
