#pragma once
// The desktop's arrow cursor as the settings choose it: 0-7 the program
// folder's cursor files, 8 the file of SET "CURSOR_PATH" (nothing when
// empty), 9 and above the cursor theme's own arrow. A file that does not
// load leaves the cursor unchanged. Any thread.
void applyCursor(int choice);
