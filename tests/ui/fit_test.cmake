# Renders the window after a scan on offscreen screens of several sizes and
# scale factors; the picture (in device pixels) must fit the screen, and on a
# screen with room the window keeps its full size.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND gzip -dc ${FIXTURES}/basic.img.gz OUTPUT_FILE ${OUT}/basic.img RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot decompress the fixture")
endif()
# width height scale | largest picture allowed | exact picture expected (0: any;
# 1146x619 is the full window, 1150 wide with its frame, with Tahoma's metrics
# in its menu bar)
set(cases
  "1600 1000 1.75 1600 1000 0 0"
  "1280 1024 1 1280 1024 1146 619"
  "800 600 1 800 600 0 0"
  "1024 768 1.25 1024 768 0 0")
foreach(c IN LISTS cases)
  separate_arguments(v UNIX_COMMAND "${c}")
  list(GET v 0 sw)
  list(GET v 1 sh)
  list(GET v 2 scale)
  list(GET v 3 maxw)
  list(GET v 4 maxh)
  list(GET v 5 wantw)
  list(GET v 6 wanth)
  file(WRITE ${OUT}/screen.json
       "{\"screens\":[{\"name\":\"s\",\"x\":0,\"y\":0,\"width\":${sw},\"height\":${sh},\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}")
  # A first run each time: nothing kept from the one before.
  file(REMOVE_RECURSE ${OUT}/config)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen:configfile=${OUT}/screen.json
                          QT_SCALE_FACTOR=${scale} XDG_CONFIG_HOME=${OUT}/config ${PROGRAM} --screenshot ${OUT}/shot.png ${OUT}/basic.img
                  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${c}: program exit status ${rc}: ${err}")
  endif()
  # The PNG header holds width and height as big-endian 32-bit numbers.
  file(READ ${OUT}/shot.png w OFFSET 16 LIMIT 4 HEX)
  file(READ ${OUT}/shot.png h OFFSET 20 LIMIT 4 HEX)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  if(w GREATER maxw OR h GREATER maxh)
    message(FATAL_ERROR "${c}: a ${w}x${h} picture does not fit the screen")
  endif()
  if(wantw GREATER 0 AND (NOT w EQUAL wantw OR NOT h EQUAL wanth))
    message(FATAL_ERROR "${c}: ${w}x${h} instead of the full ${wantw}x${wanth}")
  endif()
  message(STATUS "${c}: ${w}x${h}")
endforeach()
