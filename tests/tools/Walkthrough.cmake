# The README's walk-through on the Iris example, run as a user would in a
# scratch folder: import the CSV with a parameter file and a start network,
# train with a held-out part and a learning curve, draw it, test, predict and
# recall. Then examples/make_example.sh, whose files must be those kept in
# examples/, and a run of the example's own parameter file.
# Expects -DSOURCE=<repository> -DBUILD=<folder of the programs> -DWORK=<scratch folder>
# -DPYTHON=<python3>, and -DPLOT_PYTHON=<a python3 with matplotlib> or nothing.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Runs a step in the scratch folder; it must succeed and write nothing on
# standard error. Its standard output is left in `out`.
function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${ARGN}\nended with ${status}\n${output}${errors}")
  endif()
  if(NOT errors STREQUAL "")
    message(FATAL_ERROR "${ARGN}\nwrote on standard error: ${errors}")
  endif()
  message(STATUS "${output}")
  set(out "${output}" PARENT_SCOPE)
endfunction()

function(expect_output pattern)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match ${pattern}:\n${out}")
  endif()
endfunction()

step(${PYTHON} "${SOURCE}/tools/varnel-import.py" "${SOURCE}/examples/iris.csv" --prefix iris
     --class-names setosa,versicolor,virginica --params iris.par --hidden 6
     --varnel-init "${BUILD}/varnel-init")
expect_output("iris.par: parameters for 3 classes, Examples = 40, Validation = 0.2\n")
step("${BUILD}/varnel" iris.par)
expect_output("^Error = [0-9.e-]+\nValidation error = [0-9.e-]+  balanced accuracy = ")
if(PLOT_PYTHON)
  step(${PLOT_PYTHON} "${SOURCE}/tools/varnel-plot.py" curve iris-log.csv -o iris-curve.png)
endif()
step("${BUILD}/varnel-test" iris-trained.wgt iris-setosa.dat iris-versicolor.dat
     iris-virginica.dat)
expect_output("\nBalanced accuracy  [0-9.]+%")
file(WRITE "${WORK}/new.csv" "sepal length (cm),sepal width (cm),petal length (cm),petal width (cm)\n5.0,3.4,1.5,0.2\n6.4,3.1,5.5,1.9\n")
step(${PYTHON} "${SOURCE}/tools/varnel-predict.py" iris-trained.wgt iris-scaling.txt new.csv
     -o new-predicted.csv --varnel-recall "${BUILD}/varnel-recall")
file(READ "${WORK}/new-predicted.csv" predicted)
if(NOT predicted MATCHES "\n2,setosa,[^\n]*\n3,virginica,")
  message(FATAL_ERROR "new-predicted.csv does not name setosa and virginica:\n${predicted}")
endif()

# The example's files, made afresh in a folder of their own.
set(WORK "${WORK}/example")
file(MAKE_DIRECTORY "${WORK}")
step(sh "${SOURCE}/examples/make_example.sh" "${BUILD}" "${WORK}")
foreach(made iris-setosa.dat iris-versicolor.dat iris-virginica.dat iris-scaling.txt
             iris-start.wgt)
  file(READ "${WORK}/${made}" fresh)
  file(READ "${SOURCE}/examples/${made}" kept)
  if(NOT fresh STREQUAL kept)
    message(FATAL_ERROR "examples/${made} differs from what examples/make_example.sh makes")
  endif()
endforeach()

file(COPY "${SOURCE}/examples/iris.par" DESTINATION "${WORK}")
step("${BUILD}/varnel" iris.par)
expect_output("^Error = [0-9.e-]+\n$")
step("${BUILD}/varnel-test" iris-trained.wgt iris-setosa.dat iris-versicolor.dat
     iris-virginica.dat)
expect_output("\n  all   150 ")
step("${BUILD}/varnel-recall" iris-trained.wgt iris-virginica.dat -o recalled.dat)
expect_output("^Wrote recalled.dat: 50 rows, 3 generated outputs and as many errors\n$")
