#!/bin/bash
# The editor's file changed by another program while the editor has it:
# appended to, replaced by another program's save (a rename over it), renamed
# away with a text file put under its name. Save under its name asks first in
# the "Replace file" dialog; Cancel leaves what the other program wrote,
# Replace saves the image. The unchanged file saves without a question; a
# leftover backup of an interrupted save is named when the file is loaded.
. "$(dirname "$0")/helpers/editor.bash"

batch "$SAMPLE" "$WORK/a.tga"
batch "$SAMPLE" --to-bw "$WORK/expected-bw.tga"
start_editor "$WORK/a.tga"
press "To BW"

for change in append rename-save text; do
    case $change in
    append) printf 'appended' >> "$WORK/a.tga" ;;
    rename-save) cp "$SAMPLE" "$WORK/.other" && mv "$WORK/.other" "$WORK/a.tga" ;;
    text) mv "$WORK/a.tga" "$WORK/away.tga" && echo "a text file" > "$WORK/a.tga" ;;
    esac
    cp "$WORK/a.tga" "$WORK/theirs"
    press Save
    answer_input "a.tga"
    answer "Replace file" Escape
    sleep 0.3
    cmp -s "$WORK/a.tga" "$WORK/theirs" || fail "$change: Cancel did not leave the other program's file"
    press Save
    answer_input "a.tga"
    answer "Replace file" r
    poll 20 cmp -s "$WORK/a.tga" "$WORK/expected-bw.tga" || fail "$change: Replace did not save the image"
done

# unchanged since the last save: no question
press Save
answer_input "a.tga"
sleep 0.5
no_dialog || fail "the unchanged file asked: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
cmp -s "$WORK/a.tga" "$WORK/expected-bw.tga" || fail "the unchanged file was not saved"
quit_editor
grep -q "Couldn't write" "$WORK/stdout" && fail "a save failed: $(cat "$WORK/stdout")"

# a backup left beside the file by an interrupted save: the load warns
cp "$SAMPLE" "$WORK/.a.tga.pixquill-backup"
start_editor "$WORK/a.tga"
dismiss_alert Warning
poll 10 grep -qF "Warning: a backup of $WORK/a.tga from an interrupted save is at $WORK/.a.tga.pixquill-backup; the file may be incomplete" "$WORK/stdout" ||
    fail "the load did not name the backup: $(cat "$WORK/stdout")"
quit_editor
pass
