// The kyn-core link where users feel it, side by side with a reference. Every row runs
// in this one process on one thread (node: one process of its own), reading the same
// frame files (200 frames of 1 MiB session-message results; 200k small event frames, a
// word of a streamed reply each):
// - frames -> messages: kyn's frame reader (every frame checked whole, `result` and
//   `params` left as bytes with the tree that check built) against vscode-jsonrpc's
//   reader under node, each fed at its own pace from the file;
// - frames -> records: kyn's reader and then the decoders its callers use (the
//   gateway's result decoder for session/messages/load; the event sink's decoder of an
//   event into its record), both reading the tree the frame's one parse built,
//   against vscode-jsonrpc (its messages are parsed JavaScript objects, which is what a
//   JavaScript caller reads) and against simdjson's validating parse of the same bodies;
// - the reader beside simdjson's validating parse of the same bodies, twice: from memory
//   (bodies split before the clock starts), and read from the same file through a
//   minimal framed reader (Content-Length, one reused padded buffer), the same work of
//   reading and checking each frame without building a message;
// - the call round trip over pipes to kyn-core-fake beside a bare pipe ping-pong with
//   a child that only echoes.
// Runs interleaved rounds (default five), prints the medians and the ratios, and the
// load average before and after, since the machine is shared. Pin it for figures worth
// comparing: taskset -c 6,7 kyn_wire_bench (node's process inherits the same cores).
// The reading rows are rates per CPU second of the reading process (node's too, all of
// its threads), not per wall second: on a loaded machine the wall clock counts the time
// other programs hold the core, which swung one build's figures threefold between runs.
// The call round trip stays in wall time, as a caller waits it.
//
// The decoders' own work (Release, taskset -c 6,7; main at 9ec4b40b and the build of this
// paragraph alternated as whole processes, each starting every other round, full runs of
// three runs each, medians of the rounds). Six rounds at 1-minute load 1.1-2.4 on 8 cores:
//                                      main        this build
//   1 MiB session messages -> records   843 MB/s    778 MB/s
//   event frames -> event records       935 k/s    1191 k/s
// Event records came 1.01x-1.07x as fast in five rounds and 1.68x in one where main's rate
// fell (single rounds 730-1158 against 743-1225 k/s; both builds fell to about 750 k/s in
// the last two rounds); 1 MiB records did not move beyond their spread (0.99x median,
// 0.78x-1.07x a round, single rounds 687-921 against 716-897 MB/s). Seven rounds earlier,
// at load 3.7-11.5 with test builds beside: events 1.03x-1.67x a round (median 1.10x), 1 MiB
// records 0.92x-1.23x (median 1.03x). The anchors (medians of this build's rounds; main's in
// brackets): simdjson's parse 2341 [2543] MB/s and 8922 [7793] k/s, vscode-jsonrpc 178 [174]
// k/s (single rounds 113-185). Against the goals: 1 MiB records 0.34x simdjson's parse
// (0.32x-0.35x a round; goal 0.5x), event records 6.6x vscode-jsonrpc (5.9x-6.8x a round;
// goal 10x): neither is met.
// Instructions (callgrind, `--toggle-collect='*kynRecords*'`): 12.65 M -> 12.23 M a page
// (-3.3%), 11,613 -> 10,654 an event record (-8.3%): each node of a tree made from the
// frame's parse is constructed where it lives (its member, its item, the caller's value)
// through a conversion the compiler elides, where a null was made first and then assigned
// a temporary, -0.4 M a page; an event record frees `Payload` and `Data` from the leaves up
// as a message frees its metadata (nlohmann's destructor allocates a stack for every object
// it frees), its texts still made in place by a constructor from what the decoder read,
// about -700 an event; the usual time form read two digits at a time with its length
// checked once and its fraction without a division a digit (405 -> 330 a time); the trim's
// ASCII test inline. Where a 1 MiB page's 12.23 M go now: the reader 5.25 M (simdjson's
// parse 4.14 M, the result moved to the front of the frame's buffer 1.05 M); the records
// 4.55 M (the metadata trees 3.31 M with their allocations, the texts 0.68 M, the times
// 0.24 M); freeing them 1.80 M; glibc's malloc and free are 3.8 M of it all (31%), twelve
// allocations a metadata tree, which its type fixes. An event record's 10,654: the frame
// 3,888 (simdjson 2,483); the envelope 1,742 (the payload's tree 839, the time 252); the
// record 2,555 (its constructor 1,850: `Data`'s copy, the texts, the display message; the
// older name's payload completed most of the rest); freeing it 1,817. Left: the result's
// move (2.7% of the 1 MiB row's time under perf) needs `RawMessage::bytes` to stop being a
// string that starts at the result, a change to each of its readers; a page's texts read
// before its metadata trees (glibc then cuts the trees' nodes one after another) saved 0.9%
// of instructions and no time beyond the spread, and was dropped. With simdjson's whole
// check, the kernel's copy and glibc's allocations near two thirds of the 1 MiB row's time
// (perf: 36%, 5%, 22%), the decoders' own work cannot reach 0.5x alone. 10x for events needs
// 1780 k/s at node's 178, a third less time than this build's 1191, while the frame's check
// and the record's two trees, made, copied and freed, are over half of its instructions.
//
// Item deltas. Until 8dbc6828 the event frames were typed "item/delta", a type kyn-core
// never sends, so the event rows measured the unknown-type path (11,207 instructions an
// event record on main at eb82a630); they are now "turn.item_delta", kyn-core's name for a
// word of a streamed reply, which the decoder maps to item.delta and whose payload it
// completes (original_event_type and the tool-name lookups): 13,372 an event record on
// main at f5db7549, read from item-deltas.frames (main's build read the same bytes under
// its old name). Release, taskset -c 2-7, main at f5db7549 and the build of this header
// alternated as whole processes, each starting every other round, nine rounds of
// `--only events --runs 3` with node's reader of the same file run once a round after
// them, medians of the rounds, 1-minute load average 3.5-3.8 on 8 cores:
//                                    main        this header
//   event frames -> msgs             1846 k/s    2109 k/s
//   event frames -> event records     636 k/s     730 k/s
// Event records came 1.13x-1.23x as fast in six rounds and 1.37x in one, 0.93x in two
// (single rounds 507-658 against 582-762 k/s); vscode-jsonrpc read 148 k/s (single rounds
// 133-157), so event records ran at 4.9x it (3.9x-5.6x a round). Nine rounds at load
// 11.5-13.2, two commits earlier, gave 551 -> 719 k/s. Instructions (callgrind, the same
// frames): 13,372 -> 11,696 an event record (-12.5%), 4,753 -> 4,466 a frame read (-6.0%):
// the keys an older name adds put in place (operator[] made a temporary key and copied key
// and value on the way), its payload built with room for them, a payload's text copied
// once it is known not to be blank, the frame's tree handed to its member instead of
// copied (two atomic counts a frame), and the decoded message, the decode result and the
// envelopes constructed without GCC's fill of some 1.3 KB with rep stos a frame (written-out
// constructors), which callgrind counts as 25-80 instructions each but perf showed as two
// thirds of DecodeFrame's own time (event frames -> msgs 1.05x-1.14x a round on its own).
// Where an event record's 11,696 go now: reading and checking the frame 4,295 (simdjson's
// parse 2,483, taking header and body 359); the envelope from the frame's parse 1,897 (the
// payload's tree about 650 with its allocations, the timestamp's check 316); the record
// 2,750 (Data's copy 798, the display message 463, completing the older name's payload
// 634, the twelve texts about 445); freeing the record's two trees 2,396 and the message
// 148. 10x vscode-jsonrpc is out of reach without leaving what the record must be: at
// node's 133-157 k/s it needs 1330-1570 k/s, 0.64-0.75 us a record, and this build runs
// about 0.117 ns an instruction (1.37 us for 11,696), so a record would have to fit in
// 5,450-6,430 instructions; the payload held twice as nlohmann trees (`Payload`, and
// `Data`, its independent copy: 12 of the record's 16 allocations) costs about 4,200 made,
// completed, copied and freed, and the frame's whole check 2,483 more: 6,700 before a
// header is read, the timestamp checked (316) or a text copied.
//
// Last figures, event records (Release, taskset -c 4,5, 1-minute load average 10.7-14.1
// on 8 cores; main at eb82a630 and the build of this header alternated as whole
// processes, each starting every other round, seven rounds each of three runs, medians
// of the rounds):
//                                    main        this header
//   event frames -> event records     580 k/s     745 k/s
// Event records came 1.25x-1.37x as fast in every round; event frames -> msgs, the same
// reader in both, read 1698 and 1657 k/s (0.92x-1.05x a round). The anchors in the same
// rounds (medians of main's rounds and of this header's): vscode-jsonrpc 163 and 163 k/s
// (single rounds 156-169 k/s), simdjson's parse from memory 5035 and 5044 k/s, reading
// and checking from the file 3830 and 3866 k/s.
// `valgrind --tool=callgrind --toggle-collect='*kynRecords*' kyn_wire_bench --runs 1
// --only events` (or `--only big`; `*kynRead*` for the msgs rows) counts instructions,
// which are steadier than times here: 13,962 -> 11,207 per event record (-19.7%; the
// reading of the frame, 5,354 in both, left aside: 8,608 -> 5,853, -32%): the envelope's
// texts read from the frame's parse and copied once into the record (an Envelope between
// them copied each and moved it twice more), the record made in the caller's Result and
// its members where they stay, names compared with their lengths known. Earlier:
// 16,060 -> 14,720 (cf5eca6e, 468 -> 551 k/s at load 7-12).
// Event frames -> msgs (main at eb82a630 and the build of this header alternated as whole
// processes, `--only events --runs 3`, fourteen rounds in two runs, load 13.7-15.2):
//                                    main        this header
//   event frames -> msgs             1544 k/s    1688 k/s
// They came 1.03x-1.11x as fast in ten rounds of fourteen, 0.98x and 1.00x in two, and
// 2.0x-2.1x in two where main's rate halved. Instructions are steadier: 5,354 -> 4,663 a
// frame (-12.9%): a pooled tree handed out with its shared pointer's counts kept in the
// tree and taken from atomic slots (no lock and no allocation a frame), the usual header
// skipped where it lies, a buffered body copied at once, a checked frame's method read
// without a second UTF-8 pass, the message built where the caller receives it. Of the
// 4,663, simdjson's parse is 2,483, the envelope's scan 446, taking the header and the
// body 358 (half of it the body's allocation), the member that keeps the frame's buffer
// 230, the method's string 219, and the message's moves and freeing most of the rest.
// The 1 MiB rows in those builds (five rounds, load 14.3-14.8) did not move beyond their
// spread: 1714 -> 1742 MB/s frames, 698 -> 687 MB/s records (0.95x-1.07x a round; 14.08 M
// instructions a page both). Earlier (main at 874a1dea against c1ef1517..eb82a630,
// five rounds, load 13.8-15.0):
//                                    main        that build
//   event frames -> msgs             1540 k/s    1745 k/s
//   1 MiB frames -> msgs             1616 MB/s   1611 MB/s
//   1 MiB session messages -> records 645 MB/s    696 MB/s
// Event frames came 1.11x-1.20x as fast in every round (single rounds 1485-1562 k/s
// against 1733-1788 k/s; 5,918 -> 5,354 instructions a frame, -9.5%: the envelope's keys
// and the header compared inline, its blanks skipped inline, the message built in its
// place). 1 MiB records came 1.00x-1.17x as fast (single rounds 607-671 against 648-707
// MB/s; 14.58 M -> 14.08 M instructions a page, -3.4%: the metadata trees built in their
// place, the members matched by length). 1 MiB frames did not change beyond their
// spread (1546-1666 MB/s). Event records, through the same reader and payload trees,
// read 564 -> 609 k/s in these rounds (14,673 -> 14,050 instructions, -4.2%). The
// anchors in the same rounds (medians of main's rounds and of that build's):
// simdjson's parse from memory 4986-5014 k/s and 2187-2189 MB/s, reading and checking
// from the file 4055-4128 k/s and 1678-1725 MB/s; vscode-jsonrpc (that build's rounds)
// 172 k/s and 137 MB/s (single rounds 160-175 k/s and 123-149 MB/s).
// Against the goals (event records as measured in their own rounds above, before the
// reader's last cut): event records 4.6x vscode-jsonrpc (goal 10x; single runs 4.4x-4.8x),
// 1 MiB frames checked whole 0.74x simdjson's parse from memory and 0.93x the same
// reading and checking from the file (goal 0.9x), 1 MiB records 0.32x simdjson's parse
// (goal 0.5x). Where the instructions go now:
// - an event record (11,207): reading and checking the frame 45% (simdjson's parse 22%)
//   and dropping the message 3%; the envelope read from the frame's parse 17% (its
//   payload tree 9%, the timestamp's check 3%); the record 18% (its display message 5%,
//   `Data`'s copy 5%); freeing the record's two payload trees 16%. The record's `Data`,
//   a second tree that must stay apart from `Payload` (a change to one is not seen in the
//   other), costs about an eighth, made and freed; sharing it until one side changes
//   would need `Payload` shared too, which callers change in place. 10x is out of reach
//   from the record's side: at node's 163 k/s it needs 1630 k/s, and reading the frames
//   alone (event frames -> msgs) runs 1657-1698 k/s.
// - a 1 MiB page of 734 messages (14.08 M): reading and checking 37% (simdjson's parse
//   29%; the result moved to the front of the frame's buffer, as its bytes must start
//   there, 7%, though callgrind counts its `rep movsb` by the byte), the records 39%
//   (the metadata trees 26%, 11 allocations each, which their type fixes), freeing them
//   24% (nlohmann's destructor adds allocations of its own to each tree). glibc's
//   malloc and free are about half of the records and their freeing: the page's first
//   1.3 KB text, a large-bin request, consolidates the small chunks the last page
//   freed, and the metadata's allocations, carved from the merged space, cost 187
//   instructions each on average. Its time also holds the kernel's copy of each frame
//   from the descriptor (system time, mostly that copy, is a fifth of the process's CPU
//   time under `perf stat`), which the from-memory anchor never pays.
// Earlier: the reader before whole validation (commit fcdfcd2b, its record rows reading
// the result and params from their bytes) read 1450 k/s event frames, 136 k/s event
// records, 1200 MB/s 1 MiB frames and 226 MB/s 1 MiB records, at load 24-39.
//
// 1 MiB records after the decoder's and the message record's cut (Release, taskset -c
// 2-7, 1-minute load average 9.3-10.2 on 8 cores; main at f5db7549 and the build of this
// paragraph alternated as whole processes, each starting every other round, seven rounds
// each of `--only big --runs 3`, medians of the rounds):
//                                    main        this build
//   1 MiB session messages -> records 656 MB/s    748 MB/s
// 1.09x-1.33x as fast in every round (single rounds 561-681 against 710-797 MB/s; in five
// rounds earlier, with a test build running beside at load 10.2-10.7, 681 against 755
// MB/s, 1.07x-1.18x a round); 1 MiB frames, the same reader in both, 1337-1639 and
// 1586-1750 MB/s. Against simdjson's parse from memory (2166 MB/s in a full run just
// before, load 7.7-8.6) that is 0.35x: the goal of 0.5x is not met. Instructions
// (callgrind, `--toggle-collect='*kynRecords*' --only big`): 14.08 M -> 12.63 M a page
// (-10.3%; the reader's 5.25 M left aside, records made and freed 8.83 M -> 7.37 M,
// -16.5%): a message frees its metadata tree from the leaves up, to 32 levels (nlohmann's
// destructor first moves every node of a tree into a stack on the heap that it grows as
// it goes; deeper levels are still left to it, so no depth reaches the call stack) -0.93
// M; names compared with their lengths known, the metadata's duplicate check among them,
// and records read into as made rather than reset first, -0.52 M. Of the 12.63 M, the
// reader is 42% (simdjson's parse 33%, the result moved to the front of the frame's
// buffer 8%), building the records 39% (the metadata trees 29%), freeing them 14%;
// glibc's malloc and free are 29% of it all (malloc_consolidate alone 3%). A process-wide
// allocator, tried in the same rounds by LD_PRELOAD of Debian's mimalloc 2.0.9
// (libmimalloc2.0), is worth more than the cut: main 844 MB/s, this build 924 MB/s
// (single rounds 801-881 against 604-937, two of seven disturbed; 10.53 M -> 9.37 M
// instructions a page), and even both together reach 0.43x. With the record's JSON type
// fixed (eleven allocations a metadata tree here, each node its own), the reader is then
// 5.25 M of the 9.37 M. The same allocator costs idle memory: kyn-gui at rest with it
// preloaded (footprint_vs_chromium.py --rounds 3, main's build, load 9.5 at the start)
// held 289.9 against 278.0 MB unique (+11.9; anon +10.7 MB; kyn-gui's own process 55
// against 47 MB PSS), though a preload reaches WebKit's processes too.
//
// Allocators linked into kyn-gui alone (not kept). Debian's mimalloc 2.0.9, jemalloc 5.3.0
// and tcmalloc_minimal 2.10, each linked into kyn-gui and this benchmark only (WebKit's
// processes keep glibc's), against main at 9ec4b40b: Release, full runs (node's rows
// included) alternated as whole processes, the order rotated every round, five rounds each
// of five runs, taskset -c 4,5, 1-minute load average 4.1-8.6 on 8 cores (the footprint
// rounds below ran beside on cores 2-3), medians of the rounds:
//                                      main       mimalloc   jemalloc   tcmalloc
//   1 MiB session messages -> records   941 MB/s  1167 MB/s  1121 MB/s  1088 MB/s
//     against simdjson's parse          0.37x      0.56x      0.51x      0.54x
//   event frames -> event records      1104 k/s   1265 k/s   1173 k/s   1215 k/s
//     against vscode-jsonrpc            7.5x       8.1x       6.9x       7.9x
// Single rounds: records 747-948, 866-1290, 890-1176 and 1046-1226 MB/s; event records
// 658-1165, 701-1317, 851-1223 and 1120-1291 k/s. simdjson's parse in the same processes
// read 2456, 1936, 2168 and 2192 MB/s, so part of the ratio's gain is its loss; against
// main's records they run 1.24x, 1.19x and 1.16x. Idle memory pays for it
// (footprint_vs_chromium.py --bare --rounds 5, cores 2-3, load 4.1 at the start and 8.4 at
// the end): kyn-gui's unique pages 278.6 MB on main (277.8-280.0 a round), 287.5 with
// mimalloc (+8.9; 284.7-288.0), 283.5 with jemalloc (+4.9; 282.5-284.1) and 283.5 with
// tcmalloc (+4.9; 282.6-285.6), all in kyn-gui's own process, whose heap and anonymous
// pages are 12.3 MB with glibc; it runs 37 threads, and each allocator keeps a heap or a
// cache per thread.
// Options set by the program before it allocates (mimalloc's from .preinit_array, jemalloc's
// malloc_conf, tcmalloc's properties from a constructor), in the same kind of runs (load
// 3.3-11.6; main 277.9-278.6 MB at idle):
// - mimalloc decommitting at once (decommit_delay and segment_decommit_delay 0,
//   abandoned_page_decommit): 286.0 MB (+7.4), and 1 MiB records fall to 35 MB/s (two
//   rounds), each freed 1 MiB buffer given back and faulted in again; tcmalloc with a 4 MB
//   thread-cache budget and aggressive decommit: 283.5 MB (+4.9), 1 MiB records 181 MB/s
//   (three rounds), the same way.
// - jemalloc with one arena (narenas:1, dirty_decay_ms:1000, muzzy_decay_ms:0): 281.7 MB
//   (+3.1), records 1078 against main's 926 MB/s (three rounds); with a purging background
//   thread as well, 281.1 MB (+3.1) linked shared or static, records 893 against 850
//   (static).
// - the same without thread caches (tcache:false): 278.0 against 278.0 MB (277.6-278.4),
//   but records 732 against 850 MB/s and event records 575 against 697 k/s; with small ones
//   (tcache_max:4096, 4-16 slots a bin): 278.9 against 277.9 MB (276.3-279.6 against
//   277.2-279.1), records 707 MB/s.
// None reads faster and keeps the idle footprint: the thread caches that make the reading
// fast are what hold kyn-gui's idle pages.
//
// Usage: kyn_wire_bench [--runs N] [--dir DIR] [--only big|events|calls]
// (the node side needs bench/wire/setup run once)

#include <fcntl.h>
#include <simdjson.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/event.h"
#include "adapter/stdio_client.h"
#include "adapter/stdio_gateway_call.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "jsonrpc/stream.h"

namespace kyn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBigFrames = 200;
constexpr size_t kBigResultBytes = 1 << 20;
constexpr int kEventFrames = 200'000;
constexpr int kRoundTrips = 5000;
constexpr int kWarmupTrips = 200;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The reading rows count the CPU time of this process (node's rows count node's): on a
// shared machine the time another program holds the core is not the reader's.
double cpuNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A transcript page as session/messages/load answers it: text with escapes and
// non-ASCII, times, and the front end's metadata per message.
std::string bigResultBody(int id) {
  static const std::string result = [] {
    Json list = Json::array();
    size_t size = 2;
    for (int i = 0; size < kBigResultBytes; ++i) {
      std::string text;
      for (int k = 0; k < 12; ++k)
        text += "Line " + std::to_string(k) + " of reply " + std::to_string(i) +
                ": \"quoted\", a tab\there, and `code(x, y)` in a sentence of ordinary length.\n";
      text += "Not all of it is ASCII: naïve café — 中文字符.\n";
      Json msg = {{"role", i % 2 ? "assistant" : "user"},
                  {"type", "message"},
                  {"content", text},
                  {"time", "2024-05-01T10:00:00.123456789Z"},
                  {"metadata",
                   {{"kyn_gui",
                     {{"id", "msg-" + std::to_string(i)},
                      {"turn_id", "turn-" + std::to_string(i / 2)},
                      {"items", Json::array({{{"type", "text"}, {"id", "it-" + std::to_string(i)}, {"n", i}}})}}}}}};
      std::string dumped = msg.dump();
      size += dumped.size() + 1;
      list.push_back(std::move(msg));
    }
    return list.dump();
  }();
  return "{\"id\":" + std::to_string(id) + ",\"result\":" + result + "}";
}

// A word of a streamed reply, as kyn-core sends most of a turn's events: the older type
// name, which the decoder maps and completes the payload of.
std::string eventBody(int n) {
  Json ev = {{"method", "event"},
             {"params",
              {{"version", "1"},
               {"event_id", "ev-" + std::to_string(n)},
               {"event_type", "turn.item_delta"},
               {"session_id", "session-7f3a"},
               {"turn_id", "turn-12"},
               {"timestamp", "2024-05-01T10:00:00.123Z"},
               {"source", "kyn-core"},
               {"payload", {{"item_id", "item-3"}, {"delta", "word " + std::to_string(n % 97) + " "}}}}}};
  return ev.dump();
}

// Kept when present, so that two builds (before and after a change) read the same bytes.
bool writeFrames(const std::string& path, int count, const std::function<std::string(int)>& body) {
  if (fs::exists(path)) return true;
  std::string all;
  for (int i = 1; i <= count; ++i) all += frame(body(i));
  return bool(WriteFileAtomic(path, all));
}

struct ReadFigure {
  bool ok = false;
  double seconds = 0;
  size_t bytes = 0;
  int messages = 0;
};

// kyn: frames from the file straight into decoded messages.
ReadFigure kynRead(const std::string& path, int expected) {
  ReadFigure f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  f.bytes = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
  ::lseek(fd, 0, SEEK_SET);
  jsonrpc::Stream stream(std::make_shared<jsonrpc::FdEnd>(UniqueFd(fd)), nullptr);
  double t0 = cpuNow();
  for (;;) {
    auto msg = stream.ReadMessage();
    if (!msg.Err) break;
    ++f.messages;
  }
  f.seconds = cpuNow() - t0;
  f.ok = f.messages == expected;
  return f;
}

// kyn: frames from the file into the records callers use: a response's result through the
// session-messages decoder, an `event` notification into its event record.
ReadFigure kynRecords(const std::string& path, int expected) {
  ReadFigure f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  f.bytes = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
  ::lseek(fd, 0, SEEK_SET);
  jsonrpc::Stream stream(std::make_shared<jsonrpc::FdEnd>(UniqueFd(fd)), nullptr);
  size_t items = 0;
  double t0 = cpuNow();
  for (;;) {
    auto msg = stream.ReadMessage();
    if (!msg.Err) break;
    if (msg.Message->Response) {
      auto list = adapter::decodeResult<std::vector<coreapi::SessionMessage>>(msg.Message->Response->Result);
      if (!list) return f;
      items += list->size();
    } else if (msg.Message->Notification) {
      auto ev = adapter::DecodeEvent(msg.Message->Notification->Params);
      if (!ev) return f;
      items += !ev->EventType.empty();
    }
    ++f.messages;
  }
  f.seconds = cpuNow() - t0;
  f.ok = f.messages == expected && items > 0;
  return f;
}

// The least a reader of this link can do: frame by Content-Length and check each body
// with simdjson, reading the file through one reused padded buffer.
ReadFigure simdjsonReadParse(const std::string& path, int expected) {
  ReadFigure f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  std::vector<char> buf(jsonrpc::kStreamBufferBytes), body;
  size_t at = 0, end = 0;
  auto fill = [&] {
    if (at > 0) {
      std::memmove(buf.data(), buf.data() + at, end - at);
      end -= at;
      at = 0;
    }
    ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
    if (n > 0) end += static_cast<size_t>(n);
    return n > 0;
  };
  simdjson::dom::parser parser;
  double t0 = cpuNow();
  for (;;) {
    std::string_view head(buf.data() + at, end - at);
    size_t stop = head.find("\r\n\r\n");
    if (stop == std::string_view::npos) {
      if (!fill()) break;
      continue;
    }
    size_t length = std::strtoul(buf.data() + at + 16, nullptr, 10);
    at += stop + 4;
    body.resize(length + simdjson::SIMDJSON_PADDING);
    size_t have = std::min(length, end - at);
    std::memcpy(body.data(), buf.data() + at, have);
    at += have;
    for (size_t got = have; got < length;) {
      ssize_t n = ::read(fd, body.data() + got, length - got);
      if (n <= 0) {
        ::close(fd);
        return f;
      }
      got += static_cast<size_t>(n);
    }
    if (parser.parse(body.data(), length, false).error()) break;
    f.bytes += stop + 4 + length;
    ++f.messages;
  }
  f.seconds = cpuNow() - t0;
  ::close(fd);
  f.ok = f.messages == expected;
  return f;
}

// simdjson's validating parse of each body, read and split before the clock starts.
ReadFigure simdjsonParse(const std::string& path, int expected) {
  ReadFigure f;
  auto all = ReadFile(path, size_t{1} << 31);
  if (!all) return f;
  std::vector<simdjson::padded_string> bodies;
  for (size_t at = 0; at < all->size();) {
    size_t end = all->find("\r\n\r\n", at);
    if (end == std::string::npos) return f;
    size_t length = std::stoul(all->substr(at + 16, end - at - 16));
    bodies.emplace_back(all->data() + end + 4, length);
    at = end + 4 + length;
  }
  simdjson::dom::parser parser;
  double t0 = cpuNow();
  for (const auto& body : bodies) {
    if (parser.parse(body).error()) return f;
    ++f.messages;
  }
  f.seconds = cpuNow() - t0;
  f.bytes = all->size();
  f.ok = f.messages == expected;
  return f;
}

std::string nodeDir() {
  return KYN_WIRE_NODE_DIR;
}

bool nodeReady() {
  return fs::exists(nodeDir() + "/node_modules/vscode-jsonrpc/package.json");
}

ReadFigure nodeRead(const std::string& path, int expected) {
  ReadFigure f;
  ProcessOptions po;
  po.argv = {"node", nodeDir() + "/read_frames.mjs", path, std::to_string(expected)};
  po.stdoutSetup = StdioSetup::Pipe();
  auto proc = Process::Start(po);
  if (!proc) return f;
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read((*proc)->StdoutFd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  if (!(*proc)->Wait().Success()) return f;
  auto j = ParseJson(out);
  if (!j) return f;
  f.messages = json::Int(*j, "messages");
  f.bytes = static_cast<size_t>(json::Int(*j, "bytes"));
  f.seconds = j->value("seconds", 0.0);
  f.ok = f.messages == expected;
  return f;
}

// p50 of a call round trip in microseconds; negative when the link failed.
double p50(std::vector<double>& us) {
  return us.empty() ? -1 : median(us);
}

double coreRoundTrip(const std::string& script) {
  adapter::StdioClientOptions o;
  o.CorePath = KYN_CORE_FAKE_PATH;
  o.Env["KYN_CORE_FAKE_SCRIPT"] = script;
  auto c = adapter::NewStdioClient(o);
  if (!c->Start(Context::Background())) return -1;
  std::vector<double> us;
  for (int i = 0; i < kWarmupTrips + kRoundTrips; ++i) {
    auto t0 = Clock::now();
    jsonrpc::RawMessage out;
    if (!c->Call(Context::Background(), "echo", Json{{"v", i}}, &out)) return -1;
    if (i >= kWarmupTrips) us.push_back(secondsSince(t0) * 1e6);
  }
  (void)c->Close();
  return p50(us);
}

// The same shape without kyn or a framed reader: a child that writes back what it reads.
double barePingPong() {
  ProcessOptions po;
  po.argv = {"/proc/self/exe", "--echo"};
  po.stdinSetup = StdioSetup::Pipe();
  po.stdoutSetup = StdioSetup::Pipe();
  auto proc = Process::Start(po);
  if (!proc) return -1;
  int in = (*proc)->StdinFd(), out = (*proc)->StdoutFd();
  const std::string msg = frame(R"({"id":1,"method":"echo","params":{"v":1},"trace":"kyn-0000000000000001"})");
  std::string back(msg.size(), '\0');
  std::vector<double> us;
  for (int i = 0; i < kWarmupTrips + kRoundTrips; ++i) {
    auto t0 = Clock::now();
    if (::write(in, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return -1;
    for (size_t got = 0; got < back.size();) {
      ssize_t n = ::read(out, back.data() + got, back.size() - got);
      if (n <= 0) return -1;
      got += static_cast<size_t>(n);
    }
    if (i >= kWarmupTrips) us.push_back(secondsSince(t0) * 1e6);
  }
  (*proc)->CloseStdin();
  (void)(*proc)->Wait();
  return p50(us);
}

int echoMain() {
  char buf[65536];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;)
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(1, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return 1;
      off += w;
    }
  return 0;
}

struct Row {
  std::vector<double> kyn, other;
};

// The ratio is kyn over the other side: throughput multiples, or latency as a multiple
// of the bare pipe.
void printRow(const char* name, const char* unit, Row& r, const char* otherName) {
  double k = median(r.kyn), o = median(r.other);
  std::printf("%-36s kyn %10.1f %-6s  %-15s %10.1f %-6s", name, k, unit, otherName, o, unit);
  if (k > 0 && o > 0) std::printf("  ratio %.2fx", k / o);
  std::printf("\n");
}

// `only`: one of "big", "events", "calls" to run just kyn's rows of that group, without
// their anchors (for a profiler).
int benchMain(int runs, std::string dir, const std::string& only) {
  std::optional<testing::TempDir> scratch;
  if (dir.empty()) dir = scratch.emplace().path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string big = dir + "/big.frames", events = dir + "/item-deltas.frames", script = dir + "/echo.json";
  if (!writeFrames(big, kBigFrames, bigResultBody) || !writeFrames(events, kEventFrames, eventBody) ||
      !WriteFileAtomic(script, R"({"methods":{"echo":{"result":"{{params.v}}"}}})")) {
    std::fprintf(stderr, "cannot write the frame files under %s\n", dir.c_str());
    return 1;
  }
  bool node = nodeReady() && only.empty();
  if (!node) std::fprintf(stderr, "vscode-jsonrpc is not installed: run bench/wire/setup (node side skipped)\n");

  Row bigMB, eventsK, rtt, bigSimd, eventsSimd, bigRead, eventsRead, bigRec, eventsRec, bigRecSimd, eventsRecSimd;
  auto mb = [](const ReadFigure& f) { return f.ok ? f.bytes / f.seconds / 1e6 : -1; };
  auto kmsg = [](const ReadFigure& f) { return f.ok ? f.messages / f.seconds / 1e3 : -1; };
  auto want = [&](const char* row) { return only.empty() || only == row; };
  std::string loadBefore = ReadFile("/proc/loadavg").value_or("?");
  for (int r = 0; r < runs; ++r) {
    if (want("big")) bigMB.kyn.push_back(mb(kynRead(big, kBigFrames)));
    if (only.empty()) bigSimd.other.push_back(mb(simdjsonParse(big, kBigFrames)));
    if (only.empty()) bigRead.other.push_back(mb(simdjsonReadParse(big, kBigFrames)));
    if (want("big")) bigRec.kyn.push_back(mb(kynRecords(big, kBigFrames)));
    if (node) bigMB.other.push_back(mb(nodeRead(big, kBigFrames)));
    if (want("events")) eventsK.kyn.push_back(kmsg(kynRead(events, kEventFrames)));
    if (only.empty()) eventsSimd.other.push_back(kmsg(simdjsonParse(events, kEventFrames)));
    if (only.empty()) eventsRead.other.push_back(kmsg(simdjsonReadParse(events, kEventFrames)));
    if (want("events")) eventsRec.kyn.push_back(kmsg(kynRecords(events, kEventFrames)));
    if (node) eventsK.other.push_back(kmsg(nodeRead(events, kEventFrames)));
    if (want("calls")) rtt.kyn.push_back(coreRoundTrip(script));
    if (want("calls")) rtt.other.push_back(barePingPong());
  }
  std::string loadAfter = ReadFile("/proc/loadavg").value_or("?");
  std::printf("medians of %d interleaved runs; load average before %.14s, after %.14s\n", runs, loadBefore.c_str(),
              loadAfter.c_str());
  printRow("200 x 1 MiB result frames -> msgs", "MB/s", bigMB, "vscode-jsonrpc");
  printRow("200k event frames -> msgs", "k/s", eventsK, "vscode-jsonrpc");
  printRow("call round trip p50", "us", rtt, "bare pipe");
  bigSimd.kyn = bigRead.kyn = bigMB.kyn;
  eventsSimd.kyn = eventsRead.kyn = eventsK.kyn;
  printRow("1 MiB result frames, checked whole", "MB/s", bigSimd, "simdjson parse");
  printRow("1 MiB result frames, checked whole", "MB/s", bigRead, "read+simdjson");
  printRow("event frames, checked whole", "k/s", eventsSimd, "simdjson parse");
  printRow("event frames, checked whole", "k/s", eventsRead, "read+simdjson");
  bigRec.other = bigMB.other;
  eventsRec.other = eventsK.other;
  bigRecSimd.kyn = bigRec.kyn;
  bigRecSimd.other = bigSimd.other;
  eventsRecSimd.kyn = eventsRec.kyn;
  eventsRecSimd.other = eventsSimd.other;
  printRow("1 MiB session messages -> records", "MB/s", bigRec, "vscode-jsonrpc");
  printRow("1 MiB session messages -> records", "MB/s", bigRecSimd, "simdjson parse");
  printRow("event frames -> event records", "k/s", eventsRec, "vscode-jsonrpc");
  printRow("event frames -> event records", "k/s", eventsRecSimd, "simdjson parse");
  return 0;
}

}  // namespace
}  // namespace kyn

int main(int argc, char** argv) {
  int runs = 5;
  std::string dir, only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--echo") return kyn::echoMain();
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
  }
  return kyn::benchMain(runs, dir, only);
}
