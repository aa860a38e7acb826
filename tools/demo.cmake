# The demo, run by the demo target: makes the sample sequence in SAMPLE_DIR,
# runs blockmotion on it there (its echo and progress lines show on the
# console), then blockmotion-report, which writes its pictures and vectors
# into the sample's destination folder, out/; its summary lines go to
# SAMPLE_DIR/summary.txt. Ends by naming the files to open.
#
#   cmake -DMAKE_SAMPLE=... -DBLOCKMOTION=... -DREPORT=... -DSAMPLE_DIR=... -P demo.cmake

# Format of the motion-field pictures: blockmotion-report writes ppm unless
# --pictures asks for another.
set(pictures png)

set(report_options)
if(NOT pictures STREQUAL "ppm")
    set(report_options --pictures ${pictures})
endif()

execute_process(COMMAND ${MAKE_SAMPLE} ${SAMPLE_DIR} --truth ${SAMPLE_DIR}/truth.txt
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${BLOCKMOTION} sample
    WORKING_DIRECTORY ${SAMPLE_DIR} COMMAND_ERROR_IS_FATAL ANY)

# The report writes only into an existing destination folder.
file(MAKE_DIRECTORY ${SAMPLE_DIR}/out)
execute_process(COMMAND ${REPORT} ${report_options} sample
    WORKING_DIRECTORY ${SAMPLE_DIR} OUTPUT_VARIABLE report_output COMMAND_ERROR_IS_FATAL ANY)

# Of its standard output keep the summary lines, not the echo and progress lines.
string(REGEX MATCHALL "[^\n]+" report_lines "${report_output}")
set(summary "")
set(totals "")
foreach(line IN LISTS report_lines)
    if(line MATCHES "^(frame [0-9]+|total): ")
        string(APPEND summary "${line}\n")
    endif()
    if(line MATCHES "^total: ")
        set(totals "${line}")
    endif()
endforeach()
file(WRITE ${SAMPLE_DIR}/summary.txt "${summary}")

set(picture ${SAMPLE_DIR}/out/sample.004.${pictures})
set(vectors ${SAMPLE_DIR}/out/sample.vectors.csv)
foreach(file IN ITEMS ${picture} ${vectors})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "demo: blockmotion-report wrote no ${file}")
    endif()
endforeach()
if(totals STREQUAL "")
    message(FATAL_ERROR "demo: blockmotion-report printed no totals line")
endif()

message("\nblockmotion-report sample:\n  ${totals}\n"
        "  motion field of frame 4: ${picture}\n"
        "  vectors of every block:  ${vectors}\n"
        "  summary of every frame:  ${SAMPLE_DIR}/summary.txt")
