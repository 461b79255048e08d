// repair: adds to a database what verify finds missing, with the ladders'
// own statements, and takes away the copies of default rows that a
// repeated step left; unsticks an arbitrage file whose run can never stamp
// it.  What adding cannot mend is reported and left alone.
#ifndef VELTODB_DOCTOR_REPAIR_H
#define VELTODB_DOCTOR_REPAIR_H

#include <string>

namespace doctor {

struct RepairRequest {
  std::string folder = ".";
  bool dry_run = false;  // change nothing: print the script it would run
  bool utf8 = false;     // dry run: texts converted to UTF-8 for reading
  bool json = false;
};

// Runs repair on the folder.  `*out_is_bytes` is set when `*out` holds the
// dry run's script in GBK, to be written unchanged.
int Repair(const RepairRequest& request, std::string* out, std::string* err, bool* out_is_bytes);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPAIR_H
