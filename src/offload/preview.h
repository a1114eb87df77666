// Offload previews: the short text that stands in front of a marker in an
// offload stub. The first kind that applies wins: a diff summary, the match
// map of search output, the code outline, the content table, a JSON index,
// the prose digest, and finally the head of the text.
//
// Previews, summaries and file changes returned are the caller's. The free
// functions keep no state: safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// One file of a patch, as the diff summary reports it.
struct FileChange {
  std::string path;
  std::vector<std::string> signatures;  // first-seen order, no duplicates
  std::uint32_t added = 0;
  std::uint32_t removed = 0;

  // Returns the file's summary line within a per-file byte budget.
  [[nodiscard]] std::string render(std::size_t budget) const;
};

namespace offload {

class Block;

// Returns the preview of a text (the stores pass canonical text). Never
// fails.
[[nodiscard]] std::string preview(std::string_view text);
// Returns preview(block.canonical()), reading the block's value and content
// table instead of parsing its canonical text again.
[[nodiscard]] std::string preview(const Block& block);

// Budget of the diff summary, JSON index, match map and code outline for a
// text of n bytes: the larger of 160 and 5% of n.
[[nodiscard]] std::size_t preview_budget(std::size_t n) noexcept;
// Budget of the prose digest: the larger of 400 and 25% of n.
[[nodiscard]] std::size_t digest_budget(std::size_t n) noexcept;

// Returns the file changes of a patch, in order; empty when the text holds
// no "diff --git " line.
[[nodiscard]] std::vector<FileChange> file_changes(std::string_view text);

// Returns the summary lines of the file changes within budget B.
[[nodiscard]] std::string diff_summary(const std::vector<FileChange>& files, std::size_t budget);

// Returns one line of names within a budget, ending in ", +N more" when
// some did not fit. The first name is always listed.
[[nodiscard]] std::string key_list(const std::vector<std::string_view>& names, std::size_t budget);

// Appends text to list unless an equal text is already there.
void remember(std::vector<std::string>& list, std::string_view text);

}  // namespace offload
}  // namespace hv
