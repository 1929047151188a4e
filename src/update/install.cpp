/*
 * Installs a downloaded release archive over the running installation and schedules a restart. The
 * archive's digest, and its signature when a key is given, are checked before anything is
 * unpacked; then it is extracted into a staging folder beside the installation, swapped in by two
 * renames, and the desktop entry is refreshed. Failures of the proof return at once, while later
 * ones up to the swap go through a fallback that opens the archive's folder for a manual install.
 * Once the swap has succeeded, later trouble does not turn the result into a failure.
 */
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/base64.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "update/desktop_entry.h"
#include "update/download.h"

namespace fs = std::filesystem;

namespace kyn::update {

namespace {

Status errnoFail(const std::string& what, int err) {
  return Fail(what + ": " + std::strerror(err));
}

// True when `rel` (relative, already checked for "..") resolved against `base` stays inside.
bool staysInside(const fs::path& base, const fs::path& linkDir, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  // Works on the text of the paths, as the target may not be extracted yet. With base /d and a
  // link in /d/a, the target ../b gives /d/b and is accepted, while ../../x gives /x, relative
  // ../x, and is refused.
  fs::path joined = (linkDir / target).lexically_normal();
  auto rel = joined.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// libarchive may fail without a message.
std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

bool hasDotDot(std::string_view name) {
  // Compares whole path parts, so a/../b is caught while a..b is an ordinary name.
  for (const auto& part : fs::path(name))
    if (part == "..") return true;
  return false;
}

}  // namespace

Result<std::string> findInstallRoot(const std::string& exePath) {
  fs::path dir = fs::path(exePath).parent_path();
  // For /opt/kyn/bin/app this looks in /opt/kyn/bin, /opt/kyn, /opt and /, and the nearest folder
  // with the marker wins.
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    if (PathExists((dir / kInstallMarker).string())) return dir.string();
    // The root folder is its own parent, so climbing further would repeat it.
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return Fail("当前不是以发布包方式安装（未找到 " + std::string(kInstallMarker) + "）");
}

// Stops at the first bad entry and leaves what was already written, so the caller must remove the
// destination after a failure.
Status extractArchive(const std::string& archivePath, const std::string& destIn) {
  // The link check compares normalized paths, so the base has to be normalized as well.
  fs::path dest = fs::path(destIn).lexically_normal();
  std::unique_ptr<archive, int (*)(archive*)> in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return Fail("open archive: " + archiveError(in.get()));
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_disk_new(), archive_write_free);
  // libarchive's own guards behind the checks below (names are made absolute under dest here).
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Even a libarchive warning ends the extraction, since only a clean result code is accepted.
    if (rc != ARCHIVE_OK) return Fail("read archive: " + archiveError(in.get()));
    const char* rawName = archive_entry_pathname(entry);
    std::string name = rawName ? rawName : "";
    if (name.empty() || name.front() == '/' || hasDotDot(name)) return Fail("archive entry refused: " + Quote(name));
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return Fail("archive entry refused (not a file, folder or link): " + Quote(name));
    fs::path target = dest / fs::path(name);
    if (type == AE_IFLNK) {
      // A symbolic link is resolved from the folder that holds it, not from the top of the
      // archive.
      const char* link = archive_entry_symlink(entry);
      if (!link || !staysInside(dest, target.parent_path(), link))
        return Fail("archive link leaves the folder: " + Quote(name));
    }
    // A hard link names another entry by its path in the archive. It is rewritten under the
    // destination like the entry's own name; left relative, it would be looked up from the
    // process's working folder.
    if (const char* hard = archive_entry_hardlink(entry)) {
      std::string h = hard;
      if (h.empty() || h.front() == '/' || hasDotDot(h)) return Fail("archive link leaves the folder: " + Quote(name));
      archive_entry_set_hardlink(entry, (dest / h).c_str());
    }
    // The disk writer creates the entry at the path it carries, hence the full path. The mask that
    // follows turns 04777 into 0755 and 0666 into 0644.
    archive_entry_set_pathname(entry, target.c_str());
    // Nothing from the archive becomes set-id or writable by others.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return Fail("extract " + Quote(name) + ": " + archiveError(out.get()));
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Blocks carry their own offset, so holes in a sparse file need not be written out.
    while ((rc = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
        return Fail("extract " + Quote(name) + ": " + archiveError(out.get()));
    }
    if (rc != ARCHIVE_EOF) return Fail("read archive: " + archiveError(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return Fail("extract " + Quote(name) + ": " + archiveError(out.get()));
  }
  // Closing applies work that libarchive put off, such as folder times and modes, so its result
  // has to be checked too.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return Fail("extract: " + archiveError(out.get()));
  return Ok();
}

Status verifyReleaseSignature(const std::string& file, const std::string& sigPath, const std::string& publicKeyB64) {
  auto key = Base64Decode(Trim(publicKeyB64));
  // A raw Ed25519 key is 32 bytes, 44 characters in Base64; a signature is 64 bytes, 88
  // characters.
  if (!key || key->size() != 32) return Fail("更新签名公钥无效");
  auto sigText = ReadFile(sigPath, size_t{64} << 10);
  if (!sigText) return Fail(sigText.error().Wrap("更新包缺少签名"));
  auto sig = Base64Decode(Trim(*sigText));
  if (!sig || sig->size() != 64) return Fail("更新包签名格式无效");
  // Ed25519 signs the whole message at once: map the archive instead of reading it in.
  auto opened = OpenRegularFile(file);
  if (!opened) return Fail(opened.error());
  size_t size = static_cast<size_t>(opened->st.st_size);
  // Mapping zero bytes is an error, so an empty file is passed on as a null pointer with size 0.
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->fd.Get(), 0) : nullptr;
  // The failure value is not null, so it must be caught before the owner below would try to unmap
  // it.
  if (mapped == MAP_FAILED) return errnoFail("map " + file, errno);
  std::unique_ptr<void, std::function<void(void*)>> unmap(mapped, [size](void* p) {
    if (p) ::munmap(p, size);
  });
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 has its hash built in, and OpenSSL refuses one given
  // separately.
  if (!pkey || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return Fail("更新签名公钥无效");
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            static_cast<const unsigned char*>(mapped), size);
  // OpenSSL returns 0 for a mismatch and may return a negative number for other errors, so only 1
  // counts as valid.
  if (ok != 1) return Fail("更新包签名校验未通过");
  return Ok();
}

// Moves the old tree aside, then the new one in, and puts the old one back if the second step
// fails. Nothing exists at the installation path between the two renames.
Status replaceInstall(const std::string& newRoot, const std::string& installRoot, const RenameFn& renameIn) {
  RenameFn rename = renameIn ? renameIn : RenameFn([](const char* a, const char* b) { return ::rename(a, b); });
  fs::path root(installRoot);
  // The backup is a sibling, so the rename needs no copying: /opt/kyn in process 42 goes to
  // /opt/.kyn.old-42. A leftover of that name is removed first, because a folder cannot be renamed
  // onto one that has content.
  std::string backup =
      (root.parent_path() / ("." + root.filename().string() + ".old-" + std::to_string(::getpid()))).string();
  std::error_code ec;
  fs::remove_all(backup, ec);
  if (ec) return Fail("清理备份目录失败: " + ec.message());
  if (rename(installRoot.c_str(), backup.c_str()) != 0) return errnoFail("移出旧版本失败", errno);
  if (rename(newRoot.c_str(), installRoot.c_str()) != 0) {
    // Saved before the rollback, whose own rename may overwrite errno.
    int err = errno;
    (void)rename(backup.c_str(), installRoot.c_str());
    return errnoFail("启用新版本失败", err);
  }
  // The new version is already in place, so a backup that cannot be removed is not reported as a
  // failure.
  fs::remove_all(backup, ec);
  return Ok();
}

// Forks twice: the middle process leaves at once and is reaped here, while its child, no longer
// ours to wait for, sleeps and then becomes the new program. The first argument must be a usable
// path, since execv does not search PATH.
Status scheduleRelaunch(const std::vector<std::string>& argv, std::chrono::milliseconds delay) {
  if (argv.empty()) return Fail("relaunch: nothing to start");
  // Everything the children touch is made before fork: only async-signal-safe calls follow.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A delay of 1500 ms becomes 1 second and 500000000 nanoseconds.
  struct timespec pause {
    static_cast<time_t>(delay.count() / 1000), static_cast<long>(delay.count() % 1000) * 1'000'000
  };
  int fds[2];
  // Close-on-exec keeps the pipe from leaking into the relaunched program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoFail("relaunch", errno);
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(fds[0]), ::close(fds[1]);
    return errnoFail("relaunch", err);
  }
  if (middle == 0) {
    ::close(fds[0]);
    ::setsid();  // out of our session, so the quit that follows does not reach it
    pid_t child = ::fork();
    // The exit status tells the parent whether the second fork worked. _exit skips the exit
    // handlers and buffered output inherited from the parent.
    if (child != 0) _exit(child < 0 ? 1 : 0);
    // An interrupted sleep writes the time left back into the same variable, so the next round
    // waits only for the remainder.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    ::execv(args[0], args.data());
    int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    _exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);  // an exec failure comes only after the delay: not waited for
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("relaunch: could not start");
  return Ok();
}

Status installLinuxUpdate(const std::string& archivePath, const InstallOptions& o) {
  // Returns a failure even when the folder opens, because the update has not been installed; the
  // message carries the cause and what to do next.
  auto fallback = [&](const Error& cause) -> Status {
    std::string folder = fs::path(archivePath).parent_path().string();
    Status opened =
        o.openFolder
            ? o.openFolder(folder)
            : StartOrphan(
                  {.argv = {"xdg-open", folder}, .stdoutSetup = StdioSetup::Null(), .stderrSetup = StdioSetup::Null()});
    if (!opened)
      return Fail("自动安装失败（" + cause.Message() + "），打开安装包所在文件夹也失败: " + opened.error().Message());
    return Fail("自动替换未能完成（" + cause.Message() +
                "）。已打开安装包所在文件夹：请先退出 KYN Agent，再手动解压并替换安装目录完成安装");
  };
  // Proof of origin first: nothing unproven is extracted, nor offered for installing by hand.
  if (auto st = verifyFileDigest(archivePath, o.expectedDigest); !st) return Fail(st.error());
  if (!o.publicKey.empty()) {
    if (auto st = verifyReleaseSignature(archivePath, archivePath + ".sig", o.publicKey); !st) return Fail(st.error());
  }
  auto root = findInstallRoot(o.exePath);
  if (!root) return fallback(root.error());
  // Without a release key only the user can vouch for the archive.
  if (o.publicKey.empty() && o.channel != "dev") return fallback(Error("此版本未内置更新签名公钥，只能手动安装更新"));
  fs::path installRoot(*root);
  // A sibling of the installation, such as /opt/.kyn.updating-42, so that the later swap can be a
  // plain rename.
  std::string staging =
      (installRoot.parent_path() / ("." + installRoot.filename().string() + ".updating-" + std::to_string(::getpid())))
          .string();
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return fallback(Error("清理暂存目录失败: " + ec.message()));
  if (::mkdir(staging.c_str(), 0755) != 0)
    return fallback(Error("创建暂存目录失败: " + std::string(std::strerror(errno))));
  auto cleanup = [&] { fs::remove_all(staging, ec); };
  if (auto st = extractArchive(archivePath, staging); !st) {
    cleanup();
    return fallback(st.error().Wrap("解压更新包失败"));
  }
  // The archive's top folder is the one holding the marker: the staging folder or its only child.
  fs::path newRoot = staging;
  // Accepts the marker directly in the staging folder or one level down, as in staging/kyn.
  if (!PathExists((newRoot / kInstallMarker).string())) {
    newRoot.clear();
    for (const auto& e : fs::directory_iterator(staging, ec))
      if (e.is_directory() && PathExists((e.path() / kInstallMarker).string())) newRoot = e.path();
  }
  // For /opt/kyn/bin/app this is bin/app. The new tree must hold the same path, because the
  // restart launches it from there.
  fs::path exeRel = fs::path(o.exePath).lexically_relative(installRoot);
  if (newRoot.empty() || !PathExists((newRoot / exeRel).string())) {
    cleanup();
    return fallback(Error("更新包中未找到安装目录"));
  }
  if (auto st = replaceInstall(newRoot.string(), installRoot.string(), o.rename); !st) {
    cleanup();
    return fallback(st.error());
  }
  // If the new root was a child of the staging folder, its empty shell remains and goes now; if it
  // was the staging folder itself, the swap has already moved it.
  cleanup();
  std::string program = (installRoot / exeRel).string();
  // Links keep reaching the installation as the new build describes it; the swap stands either way.
  Status registered = Ok();
  if (o.registerDesktop) {
    registered = o.registerDesktop(installRoot.string(), program);
  } else if (auto done = registerDesktopEntry({.installRoot = installRoot.string(), .program = program}, true); !done) {
    registered = Fail(done.error());
  }
  if (registered) {
    log::Info("update.desktop_entry_refreshed", {{"install_root", installRoot.string()}});
  } else {
    log::Warn("update.desktop_entry_failed", {{"error", registered.error().Message()}});
  }
  // The program comes first because the relaunch executes the first element; the extra arguments
  // follow in their given order.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), o.relaunchArgs.begin(), o.relaunchArgs.end());
  // A relaunch that cannot start leaves the new build installed; the user starts it.
  if (o.relaunch) {
    (void)o.relaunch(argv);
  } else {
    (void)scheduleRelaunch(argv, std::chrono::seconds(1));
  }
  return Ok();
}

}  // namespace kyn::update
