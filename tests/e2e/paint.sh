#!/bin/bash
# "Paint Image": OK at once paints the edge map at threshold 0; saved, it is
# what pixquill-batch --paint-edges 0 writes.
. "$(dirname "$0")/helpers/editor.bash"

start_editor "$SAMPLE"
expect_main "100 100 461 390"
press "Paint Image"
wait_dialog "Configure Painter"
key Return
wait_no_dialog
press Save
answer_input "edges.tga"
wait_file "$WORK/edges.tga"
batch "$SAMPLE" --paint-edges 0 "$WORK/expected.tga"
same_file "$WORK/edges.tga" "$WORK/expected.tga"
expect_main "100 100 461 390"
echo PASS
