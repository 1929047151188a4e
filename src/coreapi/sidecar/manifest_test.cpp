/*
 * Pins down how a sidecar manifest is parsed, checked, written back as JSON and queried. The
 * loading tests start from one valid JSON text, alter a piece of it and compare the whole error
 * text, since callers see that wording. The later tests fill a Manifest by hand and call its path,
 * target and feature methods directly, so they don't depend on the parser. The last test covers
 * the error kinds that the others compare against. Failures are checked both as text and as kind,
 * because code that branches on an error uses the kind.
 */
#include "coreapi/sidecar/manifest.h"

#include <gtest/gtest.h>

#include "coreapi/sidecar/test_support.h"

namespace kyn::sidecar {
namespace {

using namespace testing;

// The SHA-256 digest of the three bytes "abc" in lower-case hex. It is 64 characters long, so the
// length cases below can drop or add one character to get 63 or 65.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A valid manifest with one member replaced (or removed when value is null).
std::string manifestWith(const std::string& key, const Json& value) {
  // These members are enough for LoadManifestBytes to succeed, as the first row of the next test
  // shows. Optional members such as features are left out, so a test that needs one adds it.
  Json j = {{"schema_version", "1.0"}, {"core_version", "0.9.1"},
            {"api_version", "2"},      {"target", "x86_64-unknown-linux-gnu"},
            {"binary", "kyn-core"},    {"sha256", kAbc}};
  // An empty key returns the valid text unchanged, whatever the value is.
  if (!key.empty()) {
    // Null means removal here, so this helper cannot produce a member whose JSON value is null.
    // Tests that need one write the text themselves.
    if (value.is_null())
      j.erase(key);
    else
      j[key] = value;
  }
  return j.dump();
}

// Checks the exact message for a missing, blank, badly typed or malformed member. It also shows
// that unknown members are ignored and that an upper-case digest with an upper-case prefix is
// accepted.
TEST(LoadManifestBytes, ValidatesMembersInOrder) {
  // A row changes at most one member of a valid manifest, so the expected error can be traced to
  // that member.
  const std::string bad = "core sidecar manifest invalid: ";
  struct Case {
    std::string key;
    Json value;
    // The doubled-prefix row shows the order of the digest checks. One "sha256:" is stripped, and
    // the 7 characters of the second prefix plus 57 digits make 64, so the length check passes.
    // The hex check then stops at the 's'. The "g" row reaches the hex check in the same way.
    std::string want;  // "" for success
  } cases[] = {
      {"", nullptr, ""},
      {"schema_version", nullptr, bad + "schema_version is required"},
      {"schema_version", "  ", bad + "schema_version is required"},
      {"schema_version", "1.0.0", bad + "unsupported schema_version \"1.0.0\""},
      {"schema_version", "1", bad + "unsupported schema_version \"1\""},
      {"schema_version", " 1.0", bad + "unsupported schema_version \" 1.0\""},
      {"core_version", " ", bad + "core_version is required"},
      {"api_version", nullptr, bad + "api_version is required"},
      {"target", "\t", bad + "target is required"},
      {"binary", "", bad + "binary is required"},
      {"sha256", nullptr, bad + "sha256 is required"},
      {"sha256", std::string("SHA256:") + "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", ""},
      {"sha256", std::string(kAbc).substr(1), bad + "sha256 must be 64 hex chars"},
      {"sha256", std::string(kAbc) + "0", bad + "sha256 must be 64 hex chars"},
      {"sha256", "g" + std::string(kAbc).substr(1), bad + "sha256 must be hex: invalid byte: U+0067 'g'"},
      {"sha256", "sha256:sha256:" + std::string(kAbc).substr(7), bad + "sha256 must be hex: invalid byte: U+0073 's'"},
      {"features", "stdio", bad + "cannot unmarshal string into manifest member \"features\" of type list of text"},
      {"features", Json::array({"a", 1}),
       bad + "cannot unmarshal number into manifest member \"features\" of type text"},
      {"core_version", 3, bad + "cannot unmarshal number into manifest member \"core_version\" of type text"},
      {"unknown_member", Json::array({1, 2}), ""},
  };
  // The version rows show that blanks count as missing but are not trimmed before the comparison:
  // "  " is reported as required, while " 1.0" is reported as unsupported with its blank kept in
  // the message.
  for (const auto& c : cases) {
    auto m = LoadManifestBytes(manifestWith(c.key, c.value));
    // errText gives "" on success, so one comparison covers rows that pass and rows that fail.
    EXPECT_EQ(errText(m), c.want) << c.key << "=" << c.value.dump();
    // The kind is tested as well as the text, because the same prefix could be produced by an
    // error that does not match ErrManifestInvalid.
    if (!c.want.empty()) {
      EXPECT_TRUE(errors::Is(m.error(), ErrManifestInvalid)) << c.key;
    }
  }
}

TEST(LoadManifestBytes, MatchesMembersWithoutRegardToCaseAndKeepsValuesAsStored) {
  // The raw string is closed and reopened around kAbc to splice the digest in. Member names vary
  // in case, and the signature_algorithm member is null rather than absent.
  auto m = LoadManifestBytes(R"({"Schema_Version":"1.0","CORE_VERSION":" 0.9 ","api_version":"2",
    "Target":"x86_64-unknown-linux-gnu","BINARY":"bin/kyn-core","Sha256":")" +
                             std::string(kAbc) + R"(","Features":["b","a","b"],"MIN_cli_version":"1.2",
    "signature_algorithm":null,"extra":{"x":1}})");
  ASSERT_TRUE(m) << m.error().Message();
  // Surrounding blanks survive loading. They matter later because the signed payload is built from
  // the stored text, so trimming here would change what a signature covers.
  EXPECT_EQ(m->CoreVersion, " 0.9 ");
  EXPECT_EQ(m->Binary, "bin/kyn-core");
  EXPECT_EQ(m->MinCLIVersion, "1.2");
  // Order and duplicates are kept as written. Sorting happens on a copy when the signed payload is
  // built.
  EXPECT_EQ(m->Features, (std::vector<std::string>{"b", "a", "b"}));
  // A null text member leaves the field as it was, which here is still empty.
  EXPECT_EQ(m->SignatureAlgorithm, "");
}

// Fixes what happens when a member occurs twice under different spellings. Values are applied in
// text order, so with "target", "Target":"b" and "TARGET":"c" the result is "c". A null does not
// count as a value and keeps the earlier one, and a repeated list replaces the first list instead
// of extending it.
TEST(LoadManifestBytes, ALaterMemberOfAnyCaseWinsAndNullFeaturesAreEmpty) {
  struct Case {
    const char* what;
    std::string extra;  // members added to a valid manifest
    std::string target;
    std::vector<std::string> features;
  } cases[] = {
      {"a folded member after the exact one", R"("TARGET":"b")", "b", {}},
      {"two folded members", R"("Target":"b","TARGET":"c")", "c", {}},
      {"a null member keeps the earlier value", R"("TARGET":null)", "x86_64-unknown-linux-gnu", {}},
      {"null features", R"("features":[null,"a"])", "x86_64-unknown-linux-gnu", {"", "a"}},
      {"features given twice", R"("features":["a"],"FEATURES":["b","c"])", "x86_64-unknown-linux-gnu", {"b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Duplicates have to be spliced in as text, because a Json object built in memory holds one
    // value per exact key.
    std::string text = manifestWith("", nullptr);
    // The last character of the dumped object is its closing brace, so inserting at size() - 1
    // puts the new members just before it and therefore after the existing ones.
    text.insert(text.size() - 1, "," + c.extra);
    auto m = LoadManifestBytes(text);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->Target, c.target);
    EXPECT_EQ(m->Features, c.features);
  }
}

TEST(LoadManifestBytes, RefusesMalformedJSON) {
  // Covers empty input, an unclosed object, a trailing comma, values that are not objects and text
  // after a complete object.
  for (std::string text : {"", "{", "{\"schema_version\":\"1.0\",}", "[1,2]", "\"text\"", "{} trailing"}) {
    auto m = LoadManifestBytes(text);
    ASSERT_FALSE(m) << text;
    EXPECT_TRUE(errors::Is(m.error(), ErrManifestInvalid)) << text;
    // Just the prefix is checked, so the rest of the wording can change without breaking this
    // test.
    EXPECT_TRUE(m.error().Message().starts_with("core sidecar manifest invalid: ")) << m.error().Message();
  }
}

// Separates a file that cannot be read from one with bad content. The first keeps its own error
// and does not match ErrManifestInvalid, so a caller can tell an absent manifest from a broken
// one.
TEST(LoadManifest, ReadsTrimmedPathAndPassesFileErrorsUnwrapped) {
  TempDir d;
  writeFile(d / "manifest.json", manifestWith("", nullptr));
  auto ok = LoadManifest("  " + (d / "manifest.json") + "\n");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Target, "x86_64-unknown-linux-gnu");

  // A path that is blank after trimming is rejected as an invalid manifest, with no attempt to
  // open it showing in the message.
  auto blank = LoadManifest(" \t");
  EXPECT_EQ(errText(blank), "core sidecar manifest invalid: manifest path is required");

  auto missing = LoadManifest(d / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(errors::Is(missing.error(), ErrManifestInvalid));
  EXPECT_EQ(missing.error().Message(), "open " + (d / "none.json") + ": No such file or directory");

  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);  // no writer: reading would block
  EXPECT_EQ(errText(LoadManifest(d / "fifo.json")), "open " + (d / "fifo.json") + ": not a regular file");
}

// The member order in the output is fixed, and a required member is written even when it is empty.
// The optional ones, from signature to features, appear once they hold something.
TEST(Manifest, ToJsonFollowsMemberOrderAndOmitsEmptyOptionalMembers) {
  Manifest m;
  m.SchemaVersion = "1.0";
  m.CoreVersion = "1";
  EXPECT_EQ(Json(m).dump(),
            R"({"schema_version":"1.0","core_version":"1","api_version":"","target":"","binary":"","sha256":""})");
  m.Signature = "s";
  m.SignatureAlgorithm = "ed25519";
  m.MinCLIVersion = "2";
  m.Features = {"x"};
  EXPECT_EQ(Json(m).dump(),
            R"({"schema_version":"1.0","core_version":"1","api_version":"","target":"","binary":"","sha256":"",)"
            R"("signature":"s","signature_algorithm":"ed25519","min_cli_version":"2","features":["x"]})");
}

// Paths are worked out from text alone, since none of these files exist. Both inputs are trimmed,
// a relative binary is joined to the manifest's folder and the result is normalised:
// "../bin/kyn-core" beside "/x/core/t/manifest.json" gives "/x/core/bin/kyn-core". An absolute
// binary ignores the manifest's folder.
TEST(Manifest, BinaryPath) {
  struct Case {
    std::string binary, manifestPath, want;
  } cases[] = {
      {"kyn-core", "/x/core/x86_64-apple-darwin/manifest.json", "/x/core/x86_64-apple-darwin/kyn-core"},
      {" kyn-core ", " /x/core/t/manifest.json ", "/x/core/t/kyn-core"},
      {"../bin/kyn-core", "/x/core/t/manifest.json", "/x/core/bin/kyn-core"},
      {"/opt//kyn/./bin/../kyn-core", "/x/core/t/manifest.json", "/opt/kyn/kyn-core"},
      {"kyn-core", "manifest.json", "kyn-core"},
      {"kyn-core", "rel/dir/manifest.json", "rel/dir/kyn-core"},
  };
  for (const auto& c : cases) {
    Manifest m;
    // The other required members stay empty, which shows that BinaryPath checks nothing but the
    // binary member.
    m.Binary = c.binary;
    auto p = m.BinaryPath(c.manifestPath);
    ASSERT_TRUE(p) << c.binary;
    EXPECT_EQ(*p, c.want) << c.binary << " in " << c.manifestPath;
  }
  Manifest blank;
  blank.Binary = "  ";
  EXPECT_EQ(errText(blank.BinaryPath("/x/manifest.json")), "core sidecar manifest invalid: binary is required");
}

// An empty accepted list lets any target through, even an empty one. Otherwise both sides are
// trimmed and compared with regard to case. A list holding nothing but blanks is not an empty
// list: it still refuses, and the message then ends after "want one of ".
TEST(Manifest, RequireTarget) {
  struct Case {
    std::string target;
    std::vector<std::string> accepted;
    std::string want;
  } cases[] = {
      {"anything", {}, ""},
      {"", {}, ""},
      {"x86_64-apple-darwin", {"  x86_64-apple-darwin "}, ""},
      {" x86_64-unknown-linux-musl", {"x86_64-unknown-linux-gnu", "x86_64-unknown-linux-musl"}, ""},
      {"X86_64-apple-darwin",
       {"x86_64-apple-darwin"},
       "core sidecar manifest target mismatch: got \"X86_64-apple-darwin\" want one of x86_64-apple-darwin"},
      {"aarch64-apple-darwin",
       {" a ", "", "b"},
       "core sidecar manifest target mismatch: got \"aarch64-apple-darwin\" want one of a, b"},
      {" ", {"", " "}, "core sidecar manifest target mismatch: got \"\" want one of "},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.Target = c.target;
    auto st = m.RequireTarget(c.accepted);
    // The message shows trimmed values and leaves out blank entries, so {" a ", "", "b"} is
    // printed as "a, b".
    EXPECT_EQ(errText(st), c.want) << c.target;
    if (!st) {
      EXPECT_TRUE(errors::Is(st.error(), ErrTargetMismatch));
    }
  }
}

TEST(Manifest, MissingAndRequiredFeatures) {
  Manifest m;
  m.Features = {" b ", "", "c"};
  EXPECT_TRUE(m.MissingFeatures({}).empty());
  // Blank requirements are skipped and stored features are trimmed, so " b " satisfies "b". A
  // missing name is reported as often as it was asked for, hence "a" twice.
  EXPECT_EQ(m.MissingFeatures({"a", " ", "b", "a"}), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(m.RequireFeatures({" c", "b"}));
  auto st = m.RequireFeatures({"a", " ", "b", "a", "d"});
  EXPECT_EQ(errText(st), "core sidecar manifest missing required feature: a, a, d");
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), ErrMissingFeature));
  EXPECT_FALSE(errors::Is(st.error(), ErrManifestInvalid));
}

TEST(ErrorKinds, CarryTheirTextAndSurviveWrapping) {
  struct Case {
    const Error* kind;
    std::string text;
  } cases[] = {
      {&ErrManifestInvalid, "core sidecar manifest invalid"},
      {&ErrChecksumMismatch, "core sidecar checksum mismatch"},
      {&ErrSignatureMissing, "core sidecar signature missing"},
      {&ErrMissingFeature, "core sidecar manifest missing required feature"},
      {&ErrTargetMismatch, "core sidecar manifest target mismatch"},
      {&ErrBinaryNotFound, "core sidecar binary not found"},
      {&ErrSignatureInvalid, "core sidecar signature invalid"},
      {&ErrDevelopmentPlaceholder,
       "core sidecar signature is development placeholder, not a verified release signature"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindError(*c.kind).Message(), c.text);
    // Wrap puts its text in front, while the detail given to KindError follows the kind's own
    // text.
    Error wrapped = KindError(*c.kind, "detail").Wrap("resolve kyn-core sidecar");
    EXPECT_EQ(wrapped.Message(), "resolve kyn-core sidecar: " + c.text + ": detail");
    // Compares each kind with all the kinds in the table, 64 pairs for 8 rows, so two kinds that
    // matched each other by accident would show up.
    for (const auto& other : cases) EXPECT_EQ(errors::Is(wrapped, *other.kind), other.kind == c.kind) << c.text;
  }
}

}  // namespace
}  // namespace kyn::sidecar
