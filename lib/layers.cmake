# The core's layer order and its check: a folder of lib/src includes only from its own layer and
# those below it, and inside a folder that declares an order of its own, each of its sub-folders
# likewise. Run as a script (cmake -DZQ_SRC=<folder> -P layers.cmake); fails naming each include
# that runs up an order, and each folder an order does not place.
#
# Top to bottom; folders on one line are peers. The camera engine implements the device handler
# (camera/device_handler.h) that the transport drives, so the transport sits above it; import
# reads cards and files into photos through storage; sync is placed above import and storage so
# that uploads may read stored files. usb carries PTP over libusb (the port and executor) above
# ptp, the wire, which like imaging needs only base (the case folding of maker names is the PTP
# device's, in camera). net (the HTTP and WebSocket clients) needs only base.
set(ZQ_LAYERS
  "api"
  "transport"
  "camera"
  "sync"
  "import"
  "storage"
  "usb"
  "db router"
  "event"
  "imaging messages net ptp"
  "base")

# Orders inside a folder, ZQ_LAYERS_<folder path>, top to bottom; "." is the folder's own files.
# camera: the PTP cameras are built over the engine and the driver interface, camera's own files.
# camera/ptp: the camera driver the engine gets and the factory over the makers' drivers, over the
# driver base with its event list, over the device service with the pieced download.
set(ZQ_LAYERS_camera
  "ptp"
  ".")
set(ZQ_LAYERS_camera/ptp
  "."
  "makers"
  "driver"
  "device")

if(NOT ZQ_SRC)
  message(FATAL_ERROR "layers: ZQ_SRC names no folder")
endif()

# ZQ_RANK_<folder path>_<child>: the child's place in the order its folder declares.
set(rank 0)
foreach(line ${ZQ_LAYERS})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    set(ZQ_RANK_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
get_cmake_property(variables VARIABLES)
foreach(variable ${variables})
  if(NOT variable MATCHES "^ZQ_LAYERS_(.+)$")
    continue()
  endif()
  set(parent ${CMAKE_MATCH_1})
  set(rank 0)
  foreach(line ${${variable}})
    string(REPLACE " " ";" children "${line}")
    foreach(child ${children})
      set(ZQ_RANK_${parent}_${child} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
endforeach()

# The child of `parent` that `path` (a/b/c.h) lies in: its next folder, or "." for a file of its own.
function(zq_child_of path parent out)
  string(LENGTH "${parent}/" skip)
  string(SUBSTRING "${path}" ${skip} -1 rest)
  string(FIND "${rest}" "/" slash)
  if(slash EQUAL -1)
    set(${out} "." PARENT_SCOPE)
  else()
    string(SUBSTRING "${rest}" 0 ${slash} child)
    set(${out} "${child}" PARENT_SCOPE)
  endif()
endfunction()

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
  # Inside folders that declare an order, each step down must have its place.
  set(parent ${folder})
  set(placed TRUE)
  while(DEFINED ZQ_LAYERS_${parent})
    zq_child_of("${file}" "${parent}" child)
    if(NOT DEFINED ZQ_RANK_${parent}_${child})
      string(APPEND faults "\n  ${file}: '${child}' has no place in the order of ${parent}")
      set(placed FALSE)
      break()
    endif()
    if(child STREQUAL ".")
      break()
    endif()
    set(parent "${parent}/${child}")
  endwhile()
  if(NOT placed)
    continue()
  endif()
  file(STRINGS ${ZQ_SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(include ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" path "${include}")
    string(REGEX MATCH "^[^/]+" target "${path}")
    if(NOT DEFINED ZQ_RANK_${target})
      string(APPEND faults "\n  ${file}: includes from '${target}', which has no place in the layer order")
      continue()
    elseif(NOT target STREQUAL folder)
      if(ZQ_RANK_${target} LESS ZQ_RANK_${folder})
        string(APPEND faults "\n  ${file}: ${folder} includes from ${target}, a higher layer")
      endif()
      continue()
    endif()
    # The same folder: the first order they part in decides.
    set(parent ${folder})
    while(DEFINED ZQ_LAYERS_${parent})
      zq_child_of("${file}" "${parent}" from)
      zq_child_of("${path}" "${parent}" to)
      if(NOT DEFINED ZQ_RANK_${parent}_${to})
        string(APPEND faults "\n  ${file}: includes ${path}, whose '${to}' has no place in the order of ${parent}")
        break()
      endif()
      if(NOT from STREQUAL to)
        if(ZQ_RANK_${parent}_${to} LESS ZQ_RANK_${parent}_${from})
          string(REPLACE "." "its own files" fromName "${from}")
          string(REPLACE "." "its own files" toName "${to}")
          string(APPEND faults "\n  ${file}: in ${parent}, from ${fromName} up to ${toName}")
        endif()
        break()
      endif()
      if(from STREQUAL ".")
        break()
      endif()
      set(parent "${parent}/${from}")
    endwhile()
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
