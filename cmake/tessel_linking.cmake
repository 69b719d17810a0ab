# How programs reach Tessel on Linux. The device layer links `tessel_linked`: for a target whose
# property TREVALON_SHARED_TESSEL is on (the installed programs) that is the shared library
# libtessel.so.1, so that a fixed library reaches them and the simulated device is the library's
# own (TESSEL_SIMULATE); for every other target (the tests) it is an archive of the library's
# objects, so that a test shares one clock and one HID bus with the library's code.
add_library(tessel_archive STATIC)
target_link_libraries(tessel_archive PUBLIC tessel_objects)
add_library(tessel_linked INTERFACE)
target_link_libraries(tessel_linked INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:TREVALON_SHARED_TESSEL>>,tessel,tessel_archive>)

# trevalon_programs_on_shared_tessel(TARGET...): these programs (those that exist in this build)
# load libtessel.so.1.
function(trevalon_programs_on_shared_tessel)
    foreach(program IN LISTS ARGN)
        if(TARGET ${program})
            set_target_properties(${program} PROPERTIES TREVALON_SHARED_TESSEL ON)
        endif()
    endforeach()
endfunction()
