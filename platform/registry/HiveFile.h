#pragma once
// Where the hive files live and how they are read and changed on disk. The machine hive
// (HKEY_LOCAL_MACHINE, with HKEY_CLASSES_ROOT as its SOFTWARE\Classes key) is
// /etc/zel/machine.hive; the user hive (HKEY_CURRENT_USER) is $XDG_CONFIG_HOME/zel/user.hive
// (default ~/.config/zel/). ZEL_REGISTRY_DIR, when set, holds both; ZEL_MACHINE_REGISTRY_DIR, when
// set, holds the machine hive alone (before ZEL_REGISTRY_DIR). Changes take an exclusive
// flock on "<hive>.lock", re-read the file, and replace it atomically (temp file, fsync, rename);
// readers take no lock.
#include "platform/registry/RegistryHive.h"

#include <functional>
#include <string>
#include <vector>

namespace zel {

enum class RegistryRoot {
    LocalMachine,
    CurrentUser,
    ClassesRoot,
};

inline constexpr RegistryRoot HKEY_LOCAL_MACHINE = RegistryRoot::LocalMachine;
inline constexpr RegistryRoot HKEY_CURRENT_USER = RegistryRoot::CurrentUser;
inline constexpr RegistryRoot HKEY_CLASSES_ROOT = RegistryRoot::ClassesRoot;

struct HiveLocation {
    std::string file;
    // Keys of the hive above the root's own top key (SOFTWARE, Classes for HKEY_CLASSES_ROOT).
    std::vector<std::string> prefix;
    // Permission bits every write gives the file, or -1 to keep those of the file there (0644
    // for a new one). The user hive holds the user's recent file paths: 0600.
    int fileMode = -1;
};

// Read from the environment at each call, so tests can move the hives.
HiveLocation LocateHive(RegistryRoot root);

// A missing file is an empty hive. A file that does not parse gives Damaged with "file:line:".
// Only a trusted hive is read, as ssh trusts its configuration: the file and its folder must
// belong to root or to this process's user and be writable by no one else (AccessDenied,
// naming the file or folder, otherwise). The read never blocks and takes regular files of at
// most 16 MiB only (IoError otherwise), so a FIFO or a device in the hive's place is refused.
RegistryResult ReadHiveFile(const std::string& file, RegistryNode& root);

// AccessDenied when this process may not create or replace the file: its folder, or the first
// existing folder above it when it does not exist yet, must be writable.
RegistryResult CheckHiveWritable(const std::string& file);

// Under the hive's lock: reads the file, calls `change`, and when it succeeds and sets `changed`
// writes the result atomically. The folder must be trusted as for a read; the lock file is
// never opened through a link (nothing is created where one points) and must be a regular file. A
// damaged file is reported and left untouched; so is the file when writing the new one fails.
using HiveChange = std::function<RegistryResult(RegistryNode& root, bool& changed)>;
// `fileMode` as HiveLocation::fileMode.
RegistryResult UpdateHiveFile(const std::string& file, const HiveChange& change, int fileMode = -1);

} // namespace zel
