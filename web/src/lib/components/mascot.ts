/** What the mascot button says, by click count modulo 8: the first click says "Purrrr...". */
export const MASCOT_SOUNDS = ["Meow", "Purrrr...", "ROOAAR!!", "Hoowwwl", "Miaow", "Hissss", "Chirp! Wait. What?", "GROWL!"];

/** How long one mascot text stays after its click. */
export const MASCOT_SOUND_MS = 700;
