// The game and board descriptors: everything game-specific that the board
// layer reads, as constant data and a few hooks.
#pragma once
#include <cstdint>

struct c25_dsp;

struct hx40_rom {
    const char* disk_name;   // the file's name in the ROM folder
    uint32_t size;           // exact size in bytes
    const char* zip_name;    // member name in the zip; null: the disk name
    const char* other_name;  // another accepted member name; null in every row
};

struct hx40_action {
    const char* label;
    const char* key_name;
    int32_t scancode[2];
    uint32_t board_bits;
    uint32_t reserved;
    uint32_t pad_buttons;
    uint32_t mouse_buttons;
};

using hx40_input_sink = void (*)(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2);

struct hx40_input_desc {
    const hx40_action* actions;
    uint32_t action_count;
    int32_t values[4];
    int32_t zero;
    const void* reserved_ptr;
    const char* help[3];
    hx40_input_sink sink;
    uint8_t flags[8];       // flags[5]: the host gets the gun-aim callback
    uint32_t reserved[8];
};

struct hx40_press_name {
    const char* name;
    uint16_t bits;
};

struct hx40_hud_mark {
    int32_t row;
    int32_t col;
    int32_t word;  // expected 16-bit tile-map word in the low half
};

struct hx40_hud_config {
    const hx40_hud_mark* marks;
    uint32_t mark_count;
    uint32_t z_limit;
    int32_t hud_layer;  // -1: none
    int32_t mode;       // 1: full-width polygons at depth 0 count as HUD
};

using hx40_dsp_prog = bool (*)(c25_dsp* dsp, uint16_t pc);
using hx40_autoplay_fn = void (*)(int32_t clock, uint16_t* buttons, int32_t* a0, int32_t* a1, int32_t* a2);
using hx40_stage_fn = bool (*)(const char* stage, int32_t frame, uint16_t* buttons, int32_t* a0, int32_t* a1,
                               int32_t* a2);

struct hx40_board {
    const char* tag;
    bool (*load_program)(const char* rom_dir);
    bool (*init)(const char* rom_dir);
    bool (*read_hook)(uint32_t a, int32_t n, uint32_t* out);  // guest page 0x43
    // The disk names of the program image's four byte lanes, lane 0 (the most
    // significant byte of each long) first, as load_program reads them.
    const char* const* program_lanes = nullptr;
};

struct hx40_game {
    const char* title;
    const char* tag;
    const char* short_name;
    const char* log_name;
    const void* reserved1;
    const hx40_board* board;
    const char* point_lo[4];
    const char* point_mid[4];
    const char* point_hi[4];
    uint32_t point_files;
    hx40_dsp_prog dsp_exec;
    uint16_t dsp_poll_addr;
    uint16_t dsp_poll_op;
    const char* mcu_rom;
    const char* wave_rom_a;
    const char* wave_rom_b;
    uint32_t wave_offset_a;
    uint32_t wave_offset_b;
    uint32_t wave_size;
    uint32_t input_mask;
    int32_t analog_channel_1;
    int32_t analog_channel_2;
    const char* cg_roms[8];
    const char* ccr_lo_rom;
    const char* ccr_hi_rom;
    const char* sprite_roms[6];
    uint32_t sprite_rom_count;
    uint32_t sprite_size;
    uint8_t sprite_fill;
    uint8_t sprite_vics_count_in_list;
    uint8_t spot_on_dump;
    hx40_hud_config hud;
    const hx40_input_desc* input;
    const hx40_rom* roms;
    uint32_t rom_count;
    const char* zip_name;
    uint8_t prune;
    uint8_t mbox_poll;
    uint8_t reserved2;
    double output_gain;
    const char* const* extra_zips;
    int (*reset_entry)();
    uint32_t reserved3;
    int32_t polls_per_frame;
    const hx40_press_name* presses;
    uint32_t press_count;
    hx40_autoplay_fn autoplay;
    hx40_stage_fn stage;
    const char* stage_names;
    uint32_t pedal_value;
};

// The set's zip name, then its extra ones up to the first null (at most 7).
struct hx40_zip_list {
    const char* names[8];
    int count;
    const char* const* data() const { return names; }
    int size() const { return count; }
    const char* const* begin() const { return names; }
    const char* const* end() const { return names + count; }
};

inline hx40_zip_list hx40_zip_names(const hx40_game* g)
{
    hx40_zip_list list{{g->zip_name}, 1};
    for (int i = 0; g->extra_zips && i < 7 && g->extra_zips[i]; i++)
        list.names[list.count++] = g->extra_zips[i];
    return list;
}

extern const hx40_game game;
extern const hx40_board qf_board;
extern const hx40_rom k_roms[];
extern const hx40_input_desc input;
extern const hx40_hud_mark hud_marks_none[];
// The game being run; set by the harness before anything else.
extern const hx40_game* g_hx40_game;

int qf_game_main(int argc, char** argv);
int L_110D0();
bool qf_load_program(const char* rom_dir);
bool qf_load_eeprom(const char* rom_dir);
void autoplay(int32_t clock, uint16_t* buttons, int32_t* a0, int32_t* a1, int32_t* a2);
