#pragma once

// Late write failures on demand. File systems that buffer remotely (network
// and FUSE file systems) report a failed write only when the file is synced
// or closed; no local file system does so on demand. This test binary
// defines fsync and close itself, which the dynamic linker prefers to the C
// library's, and fails them for descriptors whose file name contains
// LateFailureMarker, as such a file system would. Every other descriptor is
// passed on unchanged.
inline constexpr char LateFailureMarker[] = "late-write-failure";

enum class LateFailure { None, AtSync, AtClose };

// Which of the two calls fails (with EIO) from now on.
void SetLateFailure(LateFailure failure);
