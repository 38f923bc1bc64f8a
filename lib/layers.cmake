# The core's layer order and its check: a folder of lib/src includes only from its own layer and
# those below it. Run as a script (cmake -DZQ_SRC=<folder> -P layers.cmake); fails naming each
# include that runs up the order, and each folder the order does not place.
#
# Top to bottom; folders on one line are peers. The camera engine implements the device handler
# (camera/device_handler.h) that the transport drives, so the transport sits above it; import
# reads cards and files into photos through storage; sync is placed above import and storage so
# that uploads may read stored files. ptp sits above db for its case folding of maker names
# (db/casefold.h); were that moved into base, ptp would go back beside imaging. usb carries PTP
# over libusb (the port and executor) and sits just above ptp. net (the HTTP and WebSocket clients)
# needs only base.
set(ZQ_LAYERS
  "api"
  "transport"
  "camera"
  "sync"
  "import"
  "storage"
  "usb"
  "ptp"
  "db router"
  "event"
  "imaging messages net"
  "base")

if(NOT ZQ_SRC)
  message(FATAL_ERROR "layers: ZQ_SRC names no folder")
endif()

set(rank 0)
foreach(line ${ZQ_LAYERS})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    set(ZQ_RANK_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE ${ZQ_SRC} ${ZQ_SRC}/*.h ${ZQ_SRC}/*.cpp ${ZQ_SRC}/*.inc)
list(SORT files)
set(faults "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(folder STREQUAL file)
    string(APPEND faults "\n  ${file}: outside any folder")
    continue()
  endif()
  if(NOT DEFINED ZQ_RANK_${folder})
    string(APPEND faults "\n  ${file}: folder '${folder}' has no place in the layer order")
    continue()
  endif()
  file(STRINGS ${ZQ_SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(include ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${include}")
    if(NOT DEFINED ZQ_RANK_${target})
      string(APPEND faults "\n  ${file}: includes from '${target}', which has no place in the layer order")
    elseif(ZQ_RANK_${target} LESS ZQ_RANK_${folder})
      string(APPEND faults "\n  ${file}: ${folder} includes from ${target}, a higher layer")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "layers: includes that run up the layer order:${faults}")
endif()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "layers: no sources under ${ZQ_SRC}")
endif()
message(STATUS "layers: ${count} files include only down the order")
