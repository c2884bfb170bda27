// The shared button, in the theme's variants and sizes.
//
// ui/ holds the controls every page may use and that know no feature: the
// button, the text field, the row that is a button and the class-name
// joiner (cn).

import { forwardRef } from 'react'
import type { ButtonHTMLAttributes } from 'react'
import { cva } from 'class-variance-authority'
import type { VariantProps } from 'class-variance-authority'
import { cn } from './cn'

export const buttonVariants = cva(
  'inline-flex items-center justify-center text-sm font-medium transition-all focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-primary/50 disabled:pointer-events-none disabled:opacity-40',
  {
    variants: {
      variant: {
        default:
          'bg-primary/10 text-primary border border-primary/30 hover:bg-primary/20 hover:border-primary/50',
        destructive: 'bg-error/10 text-error border border-error/30 hover:bg-error/20',
        outline: 'border border-border bg-transparent hover:bg-muted/30 hover:border-border-hover',
        secondary: 'bg-muted/30 text-foreground border border-border hover:bg-muted/50',
        ghost: 'hover:bg-muted/30 text-foreground-muted hover:text-foreground',
        link: 'text-primary underline-offset-4 hover:underline',
      },
      size: {
        default: 'h-9 px-4 py-2',
        sm: 'h-7 px-3 text-xs',
        lg: 'h-11 px-8',
        icon: 'h-9 w-9',
      },
    },
    defaultVariants: {
      variant: 'default',
      size: 'default',
    },
  },
)

export interface ButtonProps
  extends ButtonHTMLAttributes<HTMLButtonElement>,
    VariantProps<typeof buttonVariants> {}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(
  ({ className, variant, size, ...props }, ref) => (
    <button ref={ref} className={cn(buttonVariants({ variant, size }), className)} {...props} />
  ),
)
Button.displayName = 'Button'
