#pragma once
// The window's side of the update check: starts the background fetch and
// carries out the completion handler's steps through the prompts interface
// on the user-interface thread.
class QWidget;

namespace silbrix::ui {

// Starts the update check and returns at once; the news page, the question
// or the connection message come later, on `owner`'s thread, with `owner`
// as their parent. Does nothing when SILBRIX_NO_UPDATE_CHECK switches the
// check off. A window that closes first ends the check with it.
void Check4Updates(QWidget* owner, bool ShowNews);

// "Nach Updates suchen": opens the maker's home page in the browser; does
// not run the check. Throws std::runtime_error "Shell execute error #<code>"
// when the browser cannot be started.
void OpenMakerHomePage();

}  // namespace silbrix::ui
