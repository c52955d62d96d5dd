# Runs the generator into OUT and compares each picture with the committed one in DATA.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_pictures failed: ${rc}")
endif()
foreach(name sprites.png extras.png title.png vyl_logo.png icon_32.png icon_48.png icon_64.png icon_128.png
             icon_256.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${DATA}/${name}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "data2/${name} is not what make_pictures draws; regenerate and commit it")
  endif()
endforeach()
