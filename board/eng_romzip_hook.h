// Inside the ROM-set provisioning, for its own tests: the step that moves a
// ROM file written beside its name over it, which a test makes fail.
#pragma once

extern bool (*g_eng_romzip_replace)(const char* src, const char* dst);
