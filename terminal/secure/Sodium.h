#pragma once
// libsodium is initialised once per process, before its first use; a
// library that cannot start (no randomness) makes every login fail.
namespace orv::secure {
bool SodiumReady();
} // namespace orv::secure
