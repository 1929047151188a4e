# Builds the front end with Vite into DIST, then embeds it.
#   cmake -DNPM=<npm> -DFRONTEND=<frontend dir> -DDIST=<out dir> -DOUT_S=.. -DOUT_CPP=.. -DFUNCTION=.. -P build_frontend.cmake
if(NOT NPM OR NPM MATCHES "NOTFOUND$" OR NOT EXISTS "${NPM}")
  message(FATAL_ERROR
    "Building the embedded front end needs node and npm, which were not found.\n"
    "Install them (scripts/setup does), then configure again.")
endif()
# The embedded files are dated by this moment, when Vite starts reading the sources
# (embed_assets.cmake).
set(STARTED "${OUT_S}.started")
file(TOUCH "${STARTED}")
# npm ci writes node_modules/.package-lock.json last: a lock file newer than it (a pull or a
# branch that changed the packages) means node_modules no longer matches what the build expects.
set(INSTALLED "${FRONTEND}/node_modules/.package-lock.json")
if(NOT EXISTS "${INSTALLED}" OR "${FRONTEND}/package-lock.json" IS_NEWER_THAN "${INSTALLED}")
  message(STATUS "front end: installing packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${FRONTEND} failed (${rc}); run scripts/setup and look at its output")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build -- --outDir "${DIST}" --emptyOutDir
  WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front end build (npm run build in ${FRONTEND}) failed (${rc})")
endif()
# What a window loads at start goes first and together: the page, what it names, and what
# its entry scripts preload for their first imports (vite lists those as "assets/..."). The
# kernel maps the neighbours of every page read, so the rest would otherwise come along.
set(FIRST "index.html")
set(page "")
if(EXISTS "${DIST}/index.html")
  file(READ "${DIST}/index.html" page)
endif()
string(REGEX MATCHALL "/(assets|wails)/[^\"]+" named "${page}")
foreach(ref IN LISTS named)
  string(SUBSTRING "${ref}" 1 -1 ref)
  list(APPEND FIRST "${ref}")
  if(ref MATCHES "\\.js$" AND EXISTS "${DIST}/${ref}")
    file(READ "${DIST}/${ref}" script)
    string(REGEX MATCHALL "\"assets/[^\"]+\"" preloaded "${script}")
    foreach(dep IN LISTS preloaded)
      string(REPLACE "\"" "" dep "${dep}")
      list(APPEND FIRST "${dep}")
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES FIRST)
set(DIR "${DIST}")
include("${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake")
