// The mark of a function that reads aligned blocks past a string's NUL.
//
// An aligned block never crosses into another page, so the read cannot fault,
// but the bytes after the NUL may belong to a neighbouring heap block that
// another thread writes or frees meanwhile. Those bytes are never used: the
// result depends only on the units up to the NUL. So neither AddressSanitizer
// (a read outside the string's block) nor ThreadSanitizer (a race with the
// neighbour's owner, reported as a use after free) is to count them.
#pragma once

#define NERLO_READS_PAST_NUL __attribute__((no_sanitize("address", "thread")))
