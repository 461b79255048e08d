// The progress line of long work, on standard error where it is a
// terminal, as one line that rewrites itself: what, how far, of how much
// (read/progress.h counts it).  Nothing of it shows for work that ends
// within the line's delay.
#ifndef VELTODB_DOCTOR_REPORT_PROGRESS_H
#define VELTODB_DOCTOR_REPORT_PROGRESS_H

namespace doctor {

// Draws the progress of this process's long work on standard error from
// now on, when standard error is a terminal (once: a second call changes
// nothing).  `delay_ms`: how long work runs before its line shows.
void ShowProgress(int delay_ms = 1000);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_PROGRESS_H
