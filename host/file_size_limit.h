#pragma once

namespace talvo::host {

// Makes a write past the file-size limit of this process fail with an error instead of
// ending the process, so that a run that meets the limit ends like one on a full disk:
// with its outcome, its result file and its work folder removed. Call once at start,
// before any other thread exists. The programs that the process runner starts get the
// default back.
void FailWritesPastFileSizeLimit();

}  // namespace talvo::host
