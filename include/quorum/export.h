// Marks the names libquorum exports; it is built with hidden visibility, so
// everything else inside it stays out of the user's program.
#pragma once

#define QUORUM_EXPORT __attribute__((visibility("default")))
