// hartool labels a header's dimensions with the file-format library's
// labels (harfile/labels.h), which the Python module shares.
#ifndef SCINDOR_HARTOOL_LABELS_H_
#define SCINDOR_HARTOOL_LABELS_H_

#include "harfile/labels.h"

#endif  // SCINDOR_HARTOOL_LABELS_H_
