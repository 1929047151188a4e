// One workspace search in a new process, its hits listed one path a line as `rg -l` lists
// files: the search benchmark's kyn side of the fresh-process figure. It links the search
// code alone, so its start costs what a program that searches must load.
//   workspace_search_once <workspace> <query>

#include <cstdio>

#include "app/search/global_search.h"
#include "app/search/text_fold.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: workspace_search_once <workspace> <query>\n");
    return 2;
  }
  auto outcome = kyn::app::searchWorkspaceFiles(argv[1], kyn::app::lowerText(argv[2]));
  for (const auto& hit : outcome.hits) std::printf("%s\n", hit.path.c_str());
  return 0;
}
