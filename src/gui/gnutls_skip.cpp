// GnuTLS is in this process only as a dependency of libcurl's RTMP and LDAP support; our
// requests allow http and https alone, over OpenSSL. GnuTLS initialises itself on load unless
// the program answers this symbol (exported, so the loader finds it before GnuTLS's own
// default), which kept most of a megabyte of an idle window's memory for nothing.
// glib-networking, the one user that may load here, initialises it explicitly.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip() {
  return 1;
}
