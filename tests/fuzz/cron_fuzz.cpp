// Cron expressions from automation templates: an expression parses or is refused; a
// schedule's activations only move forward; a zone name never reaches outside the zone
// database.

#include "cron/cron.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;

KYN_FUZZ_TARGET(cron) {
  std::string_view expr = fuzz::Bytes(data, size);
  if (expr.find("..") != std::string_view::npos || expr.starts_with("/"))
    FUZZ_CHECK(!cron::Zone::Load(expr).has_value(), "a zone name outside the database loaded");

  static const auto shanghai = cron::Zone::Load("Asia/Shanghai");
  static const auto newYork = cron::Zone::Load("America/New_York");
  for (const auto* zone : {&shanghai, &newYork}) {
    if (!*zone) continue;
    auto schedule = cron::Parse(expr, **zone);
    if (!schedule) continue;
    // Across a spring-forward and a fall-back in New York.
    Time t = Time::FromUnix(1'710'000'000, 0);
    for (int i = 0; i < 4; ++i) {
      Time next = schedule->Next(t);
      if (next.IsZero()) break;
      // Seconds first: activations centuries ahead do not fit in nanoseconds.
      bool after = next.Unix() > t.Unix() || (next.Unix() == t.Unix() && next.Nanosecond() > t.Nanosecond());
      FUZZ_CHECK(after, "an activation not after the time asked");
      t = next;
    }
  }
  return 0;
}
