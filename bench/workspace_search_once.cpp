// Workspace searches in a new process, the hits of each listed one path a line as `rg -l` lists
// files: the search benchmark's kyn side. It links the search code alone, so its start costs what
// a program that searches must load.
//   workspace_search_once <workspace> <query> [times]
// `times` searches of the same workspace match ripgrep given the same folder that many times.

#include <cstdio>
#include <cstdlib>

#include "app/search/global_search.h"
#include "app/search/text_fold.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: workspace_search_once <workspace> <query> [times]\n");
    return 2;
  }
  const int times = argc == 4 ? std::atoi(argv[3]) : 1;
  const std::string query = kyn::app::lowerText(argv[2]);
  for (int i = 0; i < times; ++i) {
    auto outcome = kyn::app::searchWorkspaceFiles(argv[1], query);
    for (const auto& hit : outcome.hits) std::printf("%s\n", hit.path.c_str());
  }
  return 0;
}
