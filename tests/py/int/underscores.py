# oracle: python3
# Underscores in numbers: one between two digits (or right after a base
# prefix) is accepted in literals, int() and float(); any other placement is
# refused (SyntaxError in source, ValueError from int() and float()).
def attempt(f):
    try:
        return repr(f())
    except Exception as e:
        return type(e).__name__


texts = ["1_0", "1__0", "1_", "_1", "0x_f", "0x__f", "0xf_", "0_0", "0_7", "0b1_1", "0b_1", "0o7_", "1_000_000",
         "1_0.5", "1.0_5", "1e1_0", "1._5", "1_.5", "1e_5", "1_e5", "1_0e2", "1_j", "1.5_j", "12_34.2_5"]
for s in texts:
    print(s, attempt(lambda: eval(s)), attempt(lambda: int(s, 0)), attempt(lambda: int(s, 16)), attempt(lambda: float(s)))
print(int(" -0x_ff ", 16), int("z_z", 36), int("1_" + "0" * 30), float(" -1_5.2_5 "))
