#pragma once

namespace marivelt::terminal {

// Mode numbers as the screen's mode set holds them: ANSI modes as they are,
// DEC private modes shifted left by five bits.
namespace modes {

constexpr int private_mode(int number) {
    return number << 5;
}

inline constexpr int IRM = 4;   // insert/replace
inline constexpr int LNM = 20;  // line feed also returns to the first column
inline constexpr int DECCKM = private_mode(1);
inline constexpr int DECCOLM = private_mode(3);
inline constexpr int DECSCNM = private_mode(5);
inline constexpr int DECOM = private_mode(6);
inline constexpr int DECAWM = private_mode(7);
inline constexpr int DECTCEM = private_mode(25);
inline constexpr int ALLOW_DECCOLM = private_mode(40);  // lets DECCOLM switch between 80 and 132 columns
inline constexpr int ALT_SCREEN = private_mode(47);
inline constexpr int ALT_SCREEN_CLEAR = private_mode(1047);
inline constexpr int SAVE_CURSOR = private_mode(1048);
inline constexpr int ALT_SCREEN_SAVE_CURSOR = private_mode(1049);
inline constexpr int BRACKETED_PASTE = private_mode(2004);

}  // namespace modes

}  // namespace marivelt::terminal
