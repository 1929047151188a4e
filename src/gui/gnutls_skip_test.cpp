// The program's answer to GnuTLS's load-time question, linked and exported as kyn-gui does:
// loading GnuTLS leaves it uninitialised, and an explicit initialisation (glib-networking's)
// makes it usable.
#include <dlfcn.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace {

TEST(GnutlsSkip, LoadingLeavesItUninitialisedAndExplicitInitStillWorks) {
  void* lib = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto rnd = reinterpret_cast<int (*)(int, void*, size_t)>(dlsym(lib, "gnutls_rnd"));
  auto init = reinterpret_cast<int (*)()>(dlsym(lib, "gnutls_global_init"));
  auto deinit = reinterpret_cast<void (*)()>(dlsym(lib, "gnutls_global_deinit"));
  ASSERT_TRUE(rnd && init && deinit);
  unsigned char buf[16];
  constexpr int kNonce = 0;
  constexpr int kLibInErrorState = -402;
  EXPECT_EQ(rnd(kNonce, buf, sizeof buf), kLibInErrorState);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(rnd(kNonce, buf, sizeof buf), 0);
  deinit();
}

}  // namespace
