// hartool reads files through the lazy reader of the file-format library
// (harfile/describe.h), which the Python module shares.
#ifndef SCINDOR_HARTOOL_VALUES_H_
#define SCINDOR_HARTOOL_VALUES_H_

#include "harfile/describe.h"

#endif  // SCINDOR_HARTOOL_VALUES_H_
