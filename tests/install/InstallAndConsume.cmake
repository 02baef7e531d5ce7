# Steps of the install tests, one per STEP:
#   install     cmake --install BUILD into PREFIX (emptied first);
#   cmake       configure, build and run the consumer project against PREFIX
#               with find_package(Varnel), with a source including every
#               installed header;
#   pkg-config  compile the consumer's source with the flags of varnel.pc;
#   programs    the installed trainer reports the project's VERSION.
# Set by the caller: STEP, SOURCE (the consumer project), BUILD, PREFIX, WORK,
# VERSION;
# for pkg-config also CXX and PKG_CONFIG; EXTRA_FLAGS (compile and link
# flags, e.g. the sanitizers the installed libraries were built with).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nstatus ${status}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
elseif(STEP STREQUAL "cmake")
  file(REMOVE_RECURSE ${WORK})
  file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/varnel/*.h)
  list(TRANSFORM headers REPLACE "(.+)" "#include \"\\1\"\n")
  string(JOIN "" includes ${headers})
  file(WRITE ${WORK}-headers/all_headers.cpp "${includes}")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DALL_HEADERS_SOURCE=${WORK}-headers/all_headers.cpp "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK})
  run(${WORK}/consumer ${WORK}/net.wgt)
  message(STATUS "${run_output}")
elseif(STEP STREQUAL "pkg-config")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  file(GLOB_RECURSE pc_files ${PREFIX}/varnel.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags --libs varnel)
  separate_arguments(flags UNIX_COMMAND "${run_output} ${EXTRA_FLAGS}")
  run(${CXX} ${SOURCE}/main.cpp -o ${WORK}/consumer ${flags})
  run(${WORK}/consumer ${WORK}/net.wgt)
  message(STATUS "${run_output}")
elseif(STEP STREQUAL "programs")
  run(${PREFIX}/bin/varnel --version)
  if(NOT run_output STREQUAL "varnel ${VERSION}\n")
    message(FATAL_ERROR "installed varnel --version: ${run_output}")
  endif()
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
