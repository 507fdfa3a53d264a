#pragma once
// Decisions of the window that need no widget: which commands may run, the
// resize dialog's aspect coupling and how its fields read as numbers.
#include <string>

namespace silbrix {

// The enabling rule a command carries in the window's command table.
enum class TEnableRule {
  Always,        // open, close, zoom, about, update check
  ImageLoaded,   // the image commands
  SelectionMode  // crop: only while selection mode is on
};

// What the rules look at.
struct TWindowState {
  bool imageLoaded = false;     // an image is loaded and no long operation runs
  bool operationRunning = false;  // a long operation is under way
  bool selectionMode = false;   // "Auswahl" is checked
};

// Whether a command with `rule` may run now. A long operation blocks every
// command that touches the image or starts another one, "always" commands
// that would replace the image (opening) included; see OpenAllowed.
bool CommandEnabled(TEnableRule rule, const TWindowState& state);

// Opening (menu, drop, command line) replaces the image; while an operation
// works on the current one, a second operation on the same image would race
// it, so opening waits for none and is refused instead.
bool OpenAllowed(const TWindowState& state);

// Reads an edit field the way the resize dialog does: a whole decimal
// number, optionally signed and surrounded by blanks; anything else is 0.
int TextToIntDef0(const std::string& text);

// The other side of the size when one side is typed with the aspect ratio
// kept: Round(v * other / own), the product in 32-bit integers, the quotient
// in floating point and halves to the even neighbour.
int CoupledSide(int typed, int ownOriginal, int otherOriginal);

}  // namespace silbrix
