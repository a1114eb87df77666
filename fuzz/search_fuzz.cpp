// search::decode on any bytes: no crash, and an HVGREP wire it accepts
// decodes within the decode bound. The same bytes as search output: the
// match map equals the one a plain rescanning loop builds, under a budget
// taken from the first byte.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/budget.h"
#include "codecs/search.h"

namespace {

// The match map as its rules read, recounting the chosen numbers for every
// candidate.
std::optional<std::string> reference_map(std::string_view text, std::size_t budget) {
  std::vector<std::string_view> order;
  std::map<std::string_view, std::vector<std::string_view>> numbers;
  std::size_t matches = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (const auto m = hv::search::split_match(line)) {
      ++matches;
      if (!numbers.count(m->path)) order.push_back(m->path);
      numbers[m->path].push_back(m->line_number);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (matches < 2) return std::nullopt;
  std::string out = std::to_string(matches) + " matches in " + std::to_string(order.size()) + " files:";
  for (std::size_t u = 0; u < order.size(); ++u) {
    if (out.size() >= budget) {
      out += "\n+" + std::to_string(order.size() - u) + " more files";
      break;
    }
    const auto& list = numbers[order[u]];
    std::vector<std::string_view> chosen{list[0]};
    for (std::size_t i = 1; i < list.size(); ++i) {
      std::size_t sum = 0;
      for (std::string_view c : chosen) sum += c.size() + 2;
      if (out.size() + 2 + order[u].size() + sum + list[i].size() > budget) break;
      chosen.push_back(list[i]);
    }
    out += "\n" + std::string(order[u]) + ": ";
    for (std::size_t i = 0; i < chosen.size(); ++i) out += (i ? ", " : "") + std::string(chosen[i]);
    if (chosen.size() < list.size()) out += ", +" + std::to_string(list.size() - chosen.size()) + " more";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = hv::search::decode(wire);
  if (text && text->size() > hv::codecs::DecodeBudget(wire.size()).limit()) std::abort();

  const std::size_t budget = size == 0 ? 0 : std::size_t{data[0]} * 4;
  if (hv::search::location_map(wire, budget) != reference_map(wire, budget)) std::abort();
  return 0;
}
