// The undo store: whole-image snapshots, kept in temporary files unless the
// processor is told to keep them in memory.
#include "core/TImageEnProc.h"

#include <algorithm>

namespace silbrix {

// Snapshot of the current image with no caption and operation 0.
void TImageEnProc::SaveUndo(TIEUndoSource Source, bool ClearRedo) { SaveUndo(std::string(), Source, ClearRedo, 0, nullptr); }

// No entry is made when the limit is 0, the source is not an image, there is no bitmap, or the
// image is smaller than 2 x 2. A threshold of 0 puts the copy in a temporary file, falling back to
// memory if that fails.
void TImageEnProc::SaveUndo(const std::string& Caption, TIEUndoSource Source, bool ClearRedo, int Operation,
                            const TIEBitmap* UndoBmp) {
  if (undoLimit_ == 0) return;
  if (Source != ieuImage) return;
  TIEBitmap* image = AttachedBitmap();
  const TIEBitmap* from = UndoBmp ? UndoBmp : image;
  if (!from) return;
  if (from->Width() < 2 || from->Height() < 2) return;
  auto entry = std::make_unique<TIEUndoEntry>();
  entry->snapshot = std::make_unique<TIEBitmap>();
  if (UndoLocation == ieTempFile) entry->snapshot->SetMinFileSize(0);
  entry->snapshot->Assign(*from);
  entry->kind = Source;
  entry->operation = Operation;
  entry->caption = Caption;
  entry->layer = host_ ? host_->LayerIndex() : 0;
  TrimUndo();
  undo_.push_back(std::move(entry));
  if (ClearRedo) redo_.clear();
}

// Drops the oldest entries until fewer than the limit remain, so after the push the count equals
// the limit. For example, a limit of 3 with 3 entries keeps 2. A negative limit empties the list.
void TImageEnProc::TrimUndo() {
  while (!undo_.empty() && static_cast<int>(undo_.size()) >= undoLimit_) undo_.erase(undo_.begin());
}

// Position counts back from the newest entry, which is 0. With AutoRedo, that entry and every
// newer one move to redo_, oldest first.
void TImageEnProc::UndoAt(int Position, bool AutoRedo) {
  if (undo_.empty() || Position < 0 || Position >= static_cast<int>(undo_.size())) return;
  const std::size_t index = undo_.size() - 1 - static_cast<std::size_t>(Position);
  TIEUndoEntry& entry = *undo_[index];
  // One layer exists; the recorded index is clamped to it.
  TIEBitmap* image = AttachedBitmap();
  if (image && entry.snapshot) {
    image->Assign(*entry.snapshot);
    if (host_) host_->Update();
  }
  if (AutoRedo) {
    for (std::size_t i = index; i < undo_.size(); ++i) redo_.push_back(std::move(undo_[i]));
    undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(index), undo_.end());
  }
  if (host_) host_->ImageChange();
}

void TImageEnProc::Undo(bool AutoRedo) { UndoAt(0, AutoRedo); }

void TImageEnProc::ClearAllUndo() { undo_.clear(); }

}  // namespace silbrix
