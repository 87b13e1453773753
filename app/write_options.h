// The write options the program writes its outputs with, read from the
// user's settings.
#ifndef SCINDOR_APP_WRITE_OPTIONS_H_
#define SCINDOR_APP_WRITE_OPTIONS_H_

#include "harfile/harfile.h"

namespace scindor {

// The write options of the user's settings: a sparse threshold of 60 when
// the per-user setting "UseSparse" is true (its default), 100 (never) when
// it is false; each file in its own convention.
WriteOptions UserWriteOptions();

}  // namespace scindor

#endif  // SCINDOR_APP_WRITE_OPTIONS_H_
