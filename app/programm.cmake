# The program target, the generated configuration and the embedded page.
