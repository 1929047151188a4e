// The include graph between the feature folders of src/app. A folder that includes
// another, and is included by it, fails here unless testdata/mutual_includes.txt
// lists the pair; a listed pair that no longer includes both ways fails too, so the
// list only shrinks. The facade's files at the top of src/app belong to no folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kyn::app::include_graph {
namespace {

namespace fs = std::filesystem;

using Pair = std::pair<std::string, std::string>;
// An edge from one folder to another, with the files that make it.
using Edges = std::map<Pair, std::set<std::string>>;

const fs::path& appSourceDir() {
  static const fs::path dir = fs::path(KYN_APP_TESTDATA).parent_path();
  return dir;
}

bool isSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

Edges folderEdges(const fs::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s*"app/([^/"]+)/)re");
  Edges edges;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    const fs::path rel = entry.path().lexically_relative(root);
    if (std::distance(rel.begin(), rel.end()) < 2) continue;  // the facade's own files
    const std::string from = rel.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, include) || m[1] == from) continue;
      edges[{from, m[1]}].insert(rel.string());
    }
  }
  return edges;
}

// Each pair once, the smaller name first.
std::set<Pair> mutualPairs(const Edges& edges) {
  std::set<Pair> out;
  for (const auto& [edge, files] : edges)
    if (edge.first < edge.second && edges.contains({edge.second, edge.first})) out.insert(edge);
  return out;
}

// "a b" a line; '#' starts a comment.
std::set<Pair> readAllowed(const fs::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::set<Pair> out;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string a, b;
    if (!(words >> a)) continue;
    EXPECT_TRUE(words >> b) << "a pair needs two folders: " << line;
    out.insert(a < b ? Pair{a, b} : Pair{b, a});
  }
  return out;
}

std::string describe(const Edges& edges, const Pair& p) {
  std::ostringstream out;
  out << p.first << " <-> " << p.second << "\n  " << p.first << " -> " << p.second << ":";
  for (const auto& f : edges.at(p)) out << ' ' << f;
  out << "\n  " << p.second << " -> " << p.first << ":";
  for (const auto& f : edges.at({p.second, p.first})) out << ' ' << f;
  return out.str();
}

TEST(IncludeGraph, FindsFolderEdgesAndMutualPairs) {
  const fs::path root = fs::temp_directory_path() / ("kyn-include-graph-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  write("facade.cpp", "#include \"app/a/a.h\"\n#include \"app/b/b.h\"\n");
  write("a/a.h", "#pragma once\n#include \"app/a/other.h\"\n#include \"app/b/b.h\"\n");
  write("b/b.cpp", "  #  include \"app/a/a.h\"  // both ways\n");
  write("b/b.h", "#include \"base/error.h\"\n#include <app/c/c.h>\n");
  write("c/c.cpp", "// #include \"app/a/a.h\" is a comment\n#include \"app/b/b.h\"\n");
  write("c/notes.txt", "#include \"app/a/a.h\"\n");

  const Edges edges = folderEdges(root);
  fs::remove_all(root);
  const Edges want = {{{"a", "b"}, {"a/a.h"}}, {{"b", "a"}, {"b/b.cpp"}}, {{"c", "b"}, {"c/c.cpp"}}};
  EXPECT_EQ(edges, want);
  EXPECT_EQ(mutualPairs(edges), (std::set<Pair>{{"a", "b"}}));
}

TEST(IncludeGraph, NoFolderIncludesOneThatIncludesIt) {
  const Edges edges = folderEdges(appSourceDir());
  ASSERT_FALSE(edges.empty());
  const std::set<Pair> mutual = mutualPairs(edges);
  const std::set<Pair> allowed = readAllowed(appSourceDir() / "testdata" / "mutual_includes.txt");
  std::cout << "include edges between folders: " << edges.size() << ", pairs both ways: " << mutual.size()
            << " (listed: " << allowed.size() << ")\n";
  for (const Pair& p : mutual)
    EXPECT_TRUE(allowed.contains(p)) << "folders include each other:\n" << describe(edges, p);
  for (const Pair& p : allowed)
    EXPECT_TRUE(mutual.contains(p)) << p.first << " <-> " << p.second
                                    << " no longer include each other: remove the pair from mutual_includes.txt";
}

}  // namespace
}  // namespace kyn::app::include_graph
