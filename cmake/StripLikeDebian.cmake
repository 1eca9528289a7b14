# Run by CPack on its staging tree before it builds the package: strips the installed programs
# the way dh_strip does, so that no debugging or build-note sections ship.
file(GLOB_RECURSE quarvel_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program IN LISTS quarvel_programs)
    execute_process(
        COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${program}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip failed on ${program}")
    endif()
endforeach()
