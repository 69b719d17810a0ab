# TREVALON_REVISION: the revision trevalon-cal --version shows after the version (scripts/revision.sh:
# "+g<commit>", "+dirty" for a tree with changes). Given from outside (-DTREVALON_REVISION=..., as
# the Debian packages' build does from the tree it copied), or read from the source's own git
# checkout when configuring.
if(NOT DEFINED TREVALON_REVISION)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/revision.sh ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE revision RESULT_VARIABLE revision_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT revision_status EQUAL 0)
        set(revision "")
    endif()
    set(TREVALON_REVISION "${revision}")
endif()
