/*
 * Makes random version-4 UUIDs and recognises UUID text in four layouts. NewUuidV4 fills 16 bytes
 * from the system, stamps the version and variant bits and prints them in hexadecimal. IsUuid
 * picks the layout by length and leaves the 36-character hyphenated core to isHyphenated.
 */
#include "team/bin/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kyn::team {

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !isHex(s[i])) return false;
  }
  return true;
}

}  // namespace

std::string NewUuidV4() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `got` until all 16 are filled.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the system's random source no id may be made at all.
      std::perror("kyn-team: getrandom");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, so this byte prints with
  // 8, 9, a or b first.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool IsUuid(std::string_view s) {
  switch (s.size()) {
    case 32:
      for (char c : s)
        if (!isHex(c)) return false;
      return true;
    case 36:
      return isHyphenated(s);
    case 38:
      return s.front() == '{' && s.back() == '}' && isHyphenated(s.substr(1, 36));
    case 45:
      return s.starts_with("urn:uuid:") && isHyphenated(s.substr(9));
    default:
      return false;
  }
}

}  // namespace kyn::team
