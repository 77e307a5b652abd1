# Packs the DOCX template: the XML parts under docx/ and the badge picture, as an ordinary
# ZIP archive whose entry names are the parts' paths. Run with the working folder anywhere:
#   cmake -DSRC=<docx folder> -DLOGO=<png> -DSTAGE=<scratch folder> -DOUT=<zip> -P pack_docx_template.cmake
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY "${SRC}/" DESTINATION "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/word/media")
file(COPY_FILE "${LOGO}" "${STAGE}/word/media/vello-logo.png")
file(GLOB_RECURSE entries RELATIVE "${STAGE}" LIST_DIRECTORIES false "${STAGE}/*")
list(SORT entries)
file(REMOVE "${OUT}")
# Entry names are taken as given, relative to the working folder.
execute_process(COMMAND "${CMAKE_COMMAND}" -E chdir "${STAGE}" "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip --mtime=1980-01-02 -- ${entries}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Packing the DOCX template failed (${rc})")
endif()
