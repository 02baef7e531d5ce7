#ifndef DRIVER_VARNEL_H_
#define DRIVER_VARNEL_H_

// The program's entry. Its parts, the parameter file and the training run,
// are declared in their own headers, included here for the program's users.

#include "driver/ParameterFile.h"
#include "driver/TrainingRun.h"

namespace varnel {

// The program: checks the command line, loads the parameter file and trains.
// Messages about the command line and the parameter file go to standard
// error; the run reports as RunTraining says. Returns the exit status (0 or 1).
int RunProgram(int argc, char** argv);

}  // namespace varnel

#endif  // DRIVER_VARNEL_H_
