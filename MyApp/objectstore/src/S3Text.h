// Small text helpers shared by the S3 side's sources: the object stores'
// common ones under the S3 side's names.
#pragma once

#include "GcsText.h"

namespace s3text {

using gcstext::HttpDate;
using gcstext::IsSuccess;
using gcstext::SkipDeclaration;

} // namespace s3text
