#pragma once
// The file-type lists of the open and save dialogs, read from the format
// table so they always say what the program can actually read and write.
#include <string>

namespace silbrix {

// "Alle Bilder (*.jpg *.png ...);;JPEG Image (*.jpeg *.jpg ...);;..." over
// the formats with a reader; image files only. Raw Bitmap comes last, as
// RawBitmapOpenFilter: its files have no extension of their own.
std::string OpenDialogFilter();
// The open dialog's entry that says "read this file as a Raw Bitmap".
std::string RawBitmapOpenFilter();
// One entry per writable format, JPEG first, since saving proposes .jpg.
std::string SaveDialogFilter();

}  // namespace silbrix
