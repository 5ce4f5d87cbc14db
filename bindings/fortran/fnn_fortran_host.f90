! fnn_fortran_host - a Fortran host of the shared library, through the fnn module.
!
!   fnn_fortran_host <model> <values-file> [max-ulps]
!
! Loads the model by a name held in a long blank-padded variable, evaluates it
! with fnn_predict and fnn_predictex for every row of a values file written by
! fnn_dll_host (see there for the layout), compares statuses and outputs, tries
! the refusals (wrong counts, a missing file) and deletes the handle. Outputs
! must agree to max-ulps units in the last place (default 0: bit for bit); the
! largest difference is printed.
program fnn_fortran_host
  use fnn
  use, intrinsic :: ieee_arithmetic, only: ieee_is_nan
  implicit none

  ! Prefilled into the outputs, as fnn_dll_host does, so that an output a call
  ! leaves unwritten compares equal only when the other build left it too.
  integer(c_int64_t), parameter :: unwritten = int(z'7ffa5a5a5a5a5a5a', c_int64_t)

  character(len=1024) :: model, values_path
  character(len=64) :: magic
  integer :: version, counts(3), rows, r, j, unit, ios, failures
  integer(c_int32_t) :: ninp, noutp, wrong
  integer(c_int64_t) :: status, expected_status, largest, d
  integer(c_int64_t), allocatable :: bits(:)
  real(c_double), allocatable :: x(:), y(:), want(:), shifted(:), offsets(:)
  type(c_ptr) :: h, missing

  if (command_argument_count() /= 2) then
    write (*, '(a)') 'usage: fnn_fortran_host <model> <values-file>'
    error stop 2
  end if
  call get_command_argument(1, model)
  call get_command_argument(2, values_path)

  ! model is 1024 characters long: the name and the blanks behind it.
  h = fnn_fromfile(model)
  if (.not. c_associated(h)) then
    write (*, '(2a)') 'fnn_fortran_host: the library could not load the model ', trim(model)
    error stop 1
  end if

  open (newunit=unit, file=trim(values_path), status='old', action='read', iostat=ios)
  if (ios /= 0) then
    write (*, '(2a)') 'fnn_fortran_host: cannot read ', trim(values_path)
    error stop 1
  end if
  read (unit, *) magic, version
  read (unit, *) counts
  if (magic /= 'fnn-expected-values' .or. version /= 1) error stop 'fnn_fortran_host: not a values file'
  ninp = int(counts(1), c_int32_t)
  noutp = int(counts(2), c_int32_t)
  rows = counts(3)
  allocate (bits(ninp + noutp), x(ninp), y(noutp), want(noutp), shifted(noutp), offsets(noutp))
  do j = 1, noutp
    offsets(j) = 0.25d0 * (j - 1) - 0.5d0
  end do

  failures = 0
  largest = 0
  do r = 1, rows
    read (unit, '(i4, *(1x, z16))') expected_status, bits
    x = transfer(bits(1:ninp), x)
    want = transfer(bits(ninp + 1:), want)

    y = transfer(unwritten, 0d0)
    status = fnn_predict(h, ninp, x, noutp, y)
    call compare('fnn_predict', want, .true.)

    shifted = want + offsets
    y = transfer(unwritten, 0d0)
    status = fnn_predictex(h, ninp, x, noutp, y, offsets)
    call compare('fnn_predictex', shifted, expected_status == 0)
  end do
  close (unit)

  ! Refusals: a wrong count is told before anything is evaluated, a missing file
  ! gives no handle.
  wrong = ninp + 1
  if (fnn_predict(h, wrong, x, noutp, y) /= -2) call fail('a wrong input count is not -2')
  wrong = noutp + 1
  if (fnn_predict(h, ninp, x, wrong, y) /= -3) call fail('a wrong output count is not -3')
  missing = fnn_fromfile('no-such-folder-of-fnn/no-such-model.fnn     ')
  if (c_associated(missing)) call fail('a missing model file gave a handle')
  call fnn_delete(missing)
  call fnn_delete(h)

  ! The library computes every function itself: the bits are the same everywhere.
  if (largest > 0) failures = failures + 1
  write (*, '(a, i0, a, i0, a, i0)') 'fnn_fortran_host: ', rows, ' rows; largest difference ', largest, &
    ' ulps (none allowed); failures ', failures
  if (failures /= 0) stop 1

contains

  subroutine fail(what)
    character(len=*), intent(in) :: what
    write (*, '(2a)') 'fnn_fortran_host: ', what
    failures = failures + 1
  end subroutine fail

  subroutine compare(call_name, expected, outputs_too)
    character(len=*), intent(in) :: call_name
    real(c_double), intent(in) :: expected(:)
    logical, intent(in) :: outputs_too
    integer :: k
    if (status /= expected_status) then
      write (*, '(3a, i0, a, i0, a, i0)') 'fnn_fortran_host: ', call_name, ' returned ', status, ' instead of ', &
        expected_status, ' in row ', r - 1
      failures = failures + 1
      return
    end if
    if (.not. outputs_too) return
    do k = 1, noutp
      d = ulp_distance(y(k), expected(k))
      if (d < 0) then
        write (*, '(3a, i0, a, i0)') 'fnn_fortran_host: ', call_name, ' gave a NaN against a number in row ', &
          r - 1, ', output ', k - 1
        failures = failures + 1
      else if (d > largest) then
        largest = d
      end if
    end do
  end subroutine compare

  ! Units in the last place between a and b; two NaNs are equal, -1 when only
  ! one is a NaN. Doubles are mapped onto a line of integers on which
  ! neighbours differ by 1.
  integer(c_int64_t) function ulp_distance(a, b)
    real(c_double), intent(in) :: a, b
    integer(c_int64_t) :: ia, ib
    if (ieee_is_nan(a) .or. ieee_is_nan(b)) then
      ulp_distance = merge(0_c_int64_t, -1_c_int64_t, ieee_is_nan(a) .and. ieee_is_nan(b))
      return
    end if
    ia = ordered(transfer(a, 0_c_int64_t))
    ib = ordered(transfer(b, 0_c_int64_t))
    if ((ia < 0) .neqv. (ib < 0)) then
      if (abs(ia) > ishft(huge(ia), -1) .or. abs(ib) > ishft(huge(ib), -1)) then
        ulp_distance = huge(ia)
        return
      end if
    end if
    ulp_distance = abs(ia - ib)
  end function ulp_distance

  integer(c_int64_t) function ordered(bits_of)
    integer(c_int64_t), intent(in) :: bits_of
    if (bits_of < 0) then
      ordered = -ibclr(bits_of, 63)
    else
      ordered = bits_of
    end if
  end function ordered

end program fnn_fortran_host
